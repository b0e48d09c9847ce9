# The Debian package (cpack -G DEB, or ./run.sh package). Library
# dependencies come from dpkg-shlibdeps; the Qt platform plugins are loaded at
# run time, so they are named here, and Qt's Russian dialog texts are
# recommended.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kestrel")
set(CPACK_PACKAGE_VENDOR "Kestrel")
set(CPACK_PACKAGE_CONTACT "Kestrel maintainers <kestrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chess game database converter (Windows .rbp <-> Android .rbpn)")
set(CPACK_PACKAGE_DESCRIPTION
    "Converts an Orvan 7 game database between the Windows edition's .rbp file\nand the Android edition's .rbpn file (SQLite 3). A desktop window (kestrel)\nand a command line (kestrel-cli) that also inspects and checks .rbp files.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "kestrel")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(KESTREL_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, shared-mime-info, desktop-file-utils")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
