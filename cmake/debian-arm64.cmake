# Cross-compiling for Debian's arm64 (Raspberry Pi 4 and 5, ARM laptops)
# with Debian's cross compilers (crossbuild-essential-arm64) and the arm64
# libraries installed beside this machine's own (multiarch: libwxgtk3.2-dev:arm64).
# The programs built run here under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# Debian's name for the architecture: the package's, and the one
# dpkg-buildflags and dpkg-shlibdeps are asked about.
set(TOLLABY_DEB_HOST_ARCH arm64)
set(wxWidgets_CONFIG_EXECUTABLE /usr/lib/aarch64-linux-gnu/wx/config/gtk3-unicode-3.2)

# pkg-config reads arm64's own libraries' descriptions.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
