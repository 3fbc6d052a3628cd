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

find_program(_qemu ${TEMPSERIAL_QEMU})
if(_qemu AND TEMPSERIAL_QEMU_CPU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_qemu} -cpu ${TEMPSERIAL_QEMU_CPU} -L ${_sysroot})
elseif(_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_qemu} -L ${_sysroot})
endif()
