// Mervantis: the desktop program. Everything it does at start-up and on the
// way out is the main block's (desktop/shell/unitMainBlock.h).
#include "desktop/shell/unitMainBlock.h"

int main(int argc, char** argv) {
    return MervantisMain(argc, argv);
}
