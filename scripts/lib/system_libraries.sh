# Which libraries the Linux download takes from the system. Source this file.
#
#   system_library NAME
#     True for the libraries every Linux desktop has, and for those that
#     must be the system's own (the C library, the graphics drivers' GL,
#     X11's core and Wayland's client library, which the graphics drivers
#     load too, fontconfig with its configuration, D-Bus and systemd).
#     scripts/package.sh bundles every other library the program and its
#     plugins load; scripts/test-package.sh checks that nothing else comes
#     from the system.

system_library() {
  case "$1" in
    linux-vdso.so.* | ld-linux-*.so.* | libc.so.* | libm.so.* | libdl.so.* | libpthread.so.* | librt.so.* | \
      libresolv.so.* | libstdc++.so.* | libgcc_s.so.* | libz.so.* | \
      libGL.so.* | libGLX.so.* | libGLdispatch.so.* | libOpenGL.so.* | libEGL.so.* | libgbm.so.* | libdrm.so.* | \
      libX11.so.* | libX11-xcb.so.* | libXau.so.* | libXdmcp.so.* | libxcb.so.* | libSM.so.* | libICE.so.* | \
      libwayland-client.so.* | libwayland-egl.so.* | \
      libfontconfig.so.* | libfreetype.so.* | libexpat.so.* | libpng16.so.* | libbrotli*.so.* | libbz2.so.* | \
      libglib-2.0.so.* | libgobject-2.0.so.* | libgthread-2.0.so.* | libgmodule-2.0.so.* | libpcre2-8.so.* | \
      libffi.so.* | libdbus-1.so.* | libsystemd.so.* | libudev.so.* | libcap.so.* | libgcrypt.so.* | \
      libgpg-error.so.* | liblz4.so.* | liblzma.so.* | libzstd.so.* | libselinux.so.* | libmount.so.* | \
      libblkid.so.* | libuuid.so.* | libbsd.so.* | libmd.so.*)
      return 0 ;;
  esac
  return 1
}
