# What the package holds besides the programs (each program's folder installs
# it with velunor_install_program), the capability the programs that listen
# get, and the Debian package itself: `cpack -G DEB` in the build folder.
# Included at the end of the top-level CMakeLists.txt, once every program's
# folder has been read.

# The one maintainer address: the package's Maintainer field.
set(VELUNOR_MAINTAINER "Velunor developers <maintainers@velunor.org>")

set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/velunor)

# The desktop entry and the icon: PNGs at the sizes menus and panels use and
# the scalable SVG they are rendered from (packaging/icons/render).
install(FILES ${_packaging}/velunor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_size 16 22 24 32 48 64 128 256)
  install(FILES ${_packaging}/icons/velunor-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME velunor.png)
endforeach()
install(FILES ${_packaging}/icons/velunor.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The copyright file and the changelog, compressed as Debian keeps them. The
# changelog's newest entry must name the project's version.
file(STRINGS ${_packaging}/debian/changelog _newest LIMIT_COUNT 1)
if(NOT _newest MATCHES "^velunor \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not version "
                      "${PROJECT_VERSION}: ${_newest}")
endif()
set(_changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
add_custom_command(OUTPUT ${_changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${_packaging}/debian/changelog ${_changelog}
  COMMAND gzip -9nf ${_changelog}
  DEPENDS ${_packaging}/debian/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(velunor-changelog ALL DEPENDS ${_changelog}.gz)
install(FILES ${_packaging}/debian/copyright ${_changelog}.gz DESTINATION ${_docdir})

# lintian's overrides, when there are any: one tag a line, each with the
# reason in a comment above it.
if(EXISTS ${_packaging}/debian/lintian-overrides)
  install(FILES ${_packaging}/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velunor)
endif()

# The programs that listen on the network may open ports below 1024 (the
# default port is 1000): the package's postinst grants them the capability,
# and so does a direct install as root.
get_property(_listeners GLOBAL PROPERTY VELUNOR_NET_BIND_PROGRAMS)
set(VELUNOR_POSTINST_PROGRAMS "")
foreach(_p IN LISTS _listeners)
  string(APPEND VELUNOR_POSTINST_PROGRAMS " /usr/bin/${_p}")
endforeach()
string(STRIP "${VELUNOR_POSTINST_PROGRAMS}" VELUNOR_POSTINST_PROGRAMS)
configure_file(${_packaging}/debian/postinst.in ${PROJECT_BINARY_DIR}/packaging/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)

install(CODE "set(_velunor_bindir \"${CMAKE_INSTALL_BINDIR}\")
              set(_velunor_listeners \"${_listeners}\")")
install(CODE [[
  if(IS_ABSOLUTE "${_velunor_bindir}")
    set(_bindir "${_velunor_bindir}")
  else()
    set(_bindir "${CMAKE_INSTALL_PREFIX}/${_velunor_bindir}")
  endif()
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_program(_velunor_setcap setcap PATHS /usr/sbin /sbin)
  set(_paths "")
  foreach(_p IN LISTS _velunor_listeners)
    string(APPEND _paths " ${_bindir}/${_p}")
  endforeach()
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    message(STATUS "Staged install: cap_net_bind_service is granted by the package's postinst")
  elseif(NOT _uid STREQUAL "0" OR NOT _velunor_setcap)
    message(STATUS "Not granting cap_net_bind_service (not root, or no setcap). For ports "
                   "below 1024, run: sudo setcap cap_net_bind_service=+ep${_paths}")
  else()
    foreach(_p IN LISTS _velunor_listeners)
      execute_process(COMMAND ${_velunor_setcap} cap_net_bind_service=+ep "${_bindir}/${_p}"
                      RESULT_VARIABLE _rc)
      if(_rc EQUAL 0)
        message(STATUS "Granted cap_net_bind_service to ${_bindir}/${_p}")
      else()
        message(WARNING "setcap failed on ${_bindir}/${_p}: ports below 1024 need root")
      endif()
    endforeach()
  endif()
]])

# The Debian package.
set(CPACK_PACKAGE_NAME velunor)
set(CPACK_PACKAGE_VENDOR "The Velunor developers")
set(CPACK_PACKAGE_CONTACT "${VELUNOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELUNOR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live camera relay for up to eight network viewers")
set(CPACK_PACKAGE_DESCRIPTION
"Velunor relays the live picture of a local camera (any V4L2 video capture
device) to up to eight viewers on the network and shows a small preview of
what it sends. Viewers connect over TCP, register a UDP socket and then get
the middle of the camera's picture, 128 x 120 pixels, as one datagram every
6 milliseconds.

Besides the relay with its window (velunor) the package holds velunor-relay,
the same relay without a display, for servers; velunor-demo, the relay with
a virtual test camera for machines without one; and the tools around it:
the reference viewer velunor-view, and velunor-gateway, which serves the
picture to web browsers (HTTP, MJPEG) and media players (RTSP, H.264).

The programs that listen are granted the capability to open ports below
1024, so the default port 1000 works for every user.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic, libcap2-bin")
# velunor-gateway's RTSP stream: the H.264 encoder and the RTP payloader are
# GStreamer plugins, loaded at run time (the gateway names a missing one);
# RTSPS takes GLib's TLS from glib-networking, a module loaded at run time too;
# WebRTC takes webrtcbin, DTLS and SRTP (plugins-bad) and ICE (nice).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly, glib-networking, gstreamer1.0-plugins-bad, gstreamer1.0-nice")
# /etc/default/velunor-relay and /etc/default/velunor-gateway are the
# administrator's once installed.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/postinst
    ${_packaging}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Stripped programs, directories as a distribution makes them.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
