/*
 * Empty registrations: the gallery and demo commands add nothing.
 */
#include "Tool.h"
namespace device {


void addGalleryCommand(CLI::App&, Tool&) {}
void addDemoCommand(CLI::App&, Tool&) {}
}
