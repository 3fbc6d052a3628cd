# Shared part of the cross toolchains: Debian's g++-TRIPLET packages, their
# sysroot under /usr/TRIPLET, and qemu-user to run what they build.
set(CMAKE_C_COMPILER ${TEMPSERIAL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TEMPSERIAL_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TEMPSERIAL_TRIPLET})

set(_sysroot /usr/${TEMPSERIAL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's loader comes from the sysroot (-L), and so must its C library:
# where the target's multiarch libc6 is installed too (as an earlier
# scripts/package did, for dpkg-shlibdeps), the host's ld.so.cache would
# hand the loader that one, of another build, and programs hang in fork.
find_program(_qemu ${TEMPSERIAL_QEMU})
if(_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_qemu} -L ${_sysroot} -E LD_LIBRARY_PATH=${_sysroot}/lib)
  if(TEMPSERIAL_QEMU_CPU)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${TEMPSERIAL_QEMU_CPU})
  endif()
endif()
