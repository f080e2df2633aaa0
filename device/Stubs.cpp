#include "Tool.h"
namespace device {
void addShareCommand(CLI::App&, Tool&) {}
void addLockedCommand(CLI::App&, Tool&) {}
void addGalleryCommand(CLI::App&, Tool&) {}
void addDemoCommand(CLI::App&, Tool&) {}
}
