#include "Tool.h"
namespace device {

void addLockedCommand(CLI::App&, Tool&) {}
void addGalleryCommand(CLI::App&, Tool&) {}
void addDemoCommand(CLI::App&, Tool&) {}
}
