# 32-bit ARM hard-float (Raspberry Pi OS 32-bit; Debian's armhf is ARMv7, so
# Pi 2 and later) with Debian's cross compiler. The tests run under
# qemu-user with the cross sysroot as its library prefix.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TEMPSERIAL_TRIPLET arm-linux-gnueabihf)
set(TEMPSERIAL_QEMU qemu-arm)
set(TEMPSERIAL_DEB_ARCH armhf)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
