/*
 * Sets up the process, then runs MAIN_CTRL::Initialize with the arguments inside _GCD::Run.
 */
#include "Gateway/MainCtrl.h"
#include "Platform/BrokenPipe.h"
#include "Platform/FreeMemory.h"
#include "Platform/Gcd.h"

int main(int argc, char** argv) {
    _OS::IgnoreBrokenPipe();
    _OS::HoldHeapThresholds();
    _GCD::Run([argc, argv] { MAIN_CTRL::Initialize(argc, argv); }, 0);
    return 0;
}
