# Every Raspberry Pi under 32-bit Raspberry Pi OS, the ARMv6 Pi 1, Zero and
# Zero W too. Debian's armhf toolchain is ARMv7 with Thumb-2 down to its start
# files and loader, so its programs die on an ARMv6 core before main. These
# are built with Debian's armel compiler instead (ARMv5TE, which every later
# core runs) and linked static, so that nothing of the system's armhf
# libraries is needed: the package is an armhf package all the same. The
# programs do no floating point, so armel's soft-float calling convention
# costs nothing. The tests run under qemu on an ARM1176, the Pi 1's and Zero's
# core.
#   cmake -S . -B build-armv6 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armv6.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TEMPSERIAL_TRIPLET arm-linux-gnueabi)
set(TEMPSERIAL_QEMU qemu-arm)
set(TEMPSERIAL_QEMU_CPU arm1176)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
