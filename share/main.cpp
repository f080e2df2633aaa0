#include "ShareViewController.h"
#include "UIKit/ShareExtensionHost.h"

int main(int argc, char** argv) {
    return UIKit::NSExtensionMain<share::ShareViewController>(argc, argv);
}
