# The Debian package: `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package.sh) makes vesk2_<version>_<arch>.deb
# of what the install rules install. Its dependencies are those of the
# program's shared libraries (dpkg-shlibdeps) and the tools the maintainer
# scripts in packaging/ use; those scripts create the system user of the
# server and leave the service disabled until the administrator enables it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vesk2 developers")
set(CPACK_PACKAGE_CONTACT "vesk2 developers <support@vesk2.example.org>")
# The package installs where the program expects its help page.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FTP client and FTP server, with a window or without one")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
vesk2 is an FTP client and an FTP server in one program. Its window (Qt 6)
is a two-pane client with a site manager and a transfer queue, and runs,
watches and administers the server: user and group accounts with rights per
directory, an IP list, virtual directories and permanent links.
.
Without a display the server runs alone, as the vesk2-server service or with
vesk2 --headless, and the accounts are managed on the command line
(vesk2-admin, vesk2 user). The client is on the command line too, for
single transfers, whole trees and saved queues, directly or through a SOCKS
proxy. Between two vesk2 peers that share a key text, the data connections
are enciphered with Blowfish.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vesk2.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# useradd and groupadd make the server's user; the SVG plugin draws the
# window's icons.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
