# Installing the program and packaging it as a Debian package.
#
# `cmake --install` puts exactly the program, its desktop entry, its icons (in the hicolor
# theme, at their sizes), its manual page and its translations under the prefix. `cpack` (DEB generator) builds the package
# quelt-plotmark of those files under /usr, adding what Debian asks of every package: the
# copyright file and the changelog in /usr/share/doc/quelt-plotmark. Its dependencies come
# from the shared libraries the program links (dpkg-shlibdeps).
include(GNUInstallDirs)

set(QUELT_APP_ID "io.quelt.desktop.plotmark")
set(QUELT_PACKAGE_MAINTAINER "Quelt <desktop@quelt.io>" CACHE STRING "Maintainer of the Debian package")
set(QUELT_PACKAGE_HOMEPAGE "https://quelt.io" CACHE STRING "Home page named by the Debian package")

install(TARGETS quelt-plotmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT shell)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${QUELT_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT shell)
# 128x128@2x.png is the 256x256 icon; icon.png is the 512x512 one; icon.svg the scalable one.
foreach(pair "16x16.png:16x16" "24x24.png:24x24" "32x32.png:32x32" "48x48.png:48x48" "64x64.png:64x64"
        "128x128.png:128x128" "128x128@2x.png:256x256" "icon.png:512x512")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/config/icons/${file} RENAME ${QUELT_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps COMPONENT shell)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/config/icons/icon.svg RENAME ${QUELT_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT shell)

# The translations, under the locale folder the program binds its texts to (relative to
# the program, so that a plain install and the package under /usr both find them).
foreach(lang ${QUELT_LINGUAS})
  install(FILES ${PROJECT_BINARY_DIR}/locale/${lang}/LC_MESSAGES/quelt-plotmark.mo
          DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES COMPONENT shell)
endforeach()

# The package's own documents (copyright, changelog): only in the package, never in a plain
# install. The manual page goes with the program in both.
set(doc_dir ${PROJECT_BINARY_DIR}/package-doc)
string(TIMESTAMP QUELT_COPYRIGHT_YEAR "%Y" UTC)
# The changelog's date is fixed by the source, so that the package does not change from one
# build to the next.
set(QUELT_CHANGELOG_DATE "Thu, 01 Jan 2026 00:00:00 +0000")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${doc_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${doc_dir}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/quelt-plotmark.1 ${doc_dir}/quelt-plotmark.1 @ONLY)
find_program(GZIP gzip REQUIRED)
foreach(f changelog quelt-plotmark.1)
  add_custom_command(
    OUTPUT ${doc_dir}/${f}.gz
    COMMAND ${GZIP} -9nkf ${doc_dir}/${f}
    DEPENDS ${doc_dir}/${f}
    VERBATIM)
endforeach()
add_custom_target(package_doc ALL DEPENDS ${doc_dir}/changelog.gz ${doc_dir}/quelt-plotmark.1.gz)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quelt-plotmark COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${doc_dir}/quelt-plotmark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT shell)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelt-plotmark)
set(CPACK_PACKAGE_VENDOR Quelt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quelt desktop standalone — plotmark")
# Lines of the extended description, each at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A desktop window for Quelt's plotmark panel. The panel page itself, with all"
  "of its user interface, stays on Quelt's servers; the program opens it in one"
  "window and adds the few native services that a browser tab lacks:"
  " - text-to-speech through speech-dispatcher, for the panel's spoken prompts;"
  " - a self-update that starts only installers signed with Quelt's update key."
  "It starts without arguments and reads no configuration file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# The two components make one package.
set(CPACK_COMPONENTS_ALL shell debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME quelt-plotmark)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUELT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUELT_PACKAGE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The engine runs every web process of the program under bwrap, with its D-Bus traffic
# through xdg-dbus-proxy; it starts both by their paths in /usr/bin. The shared-library
# dependencies are added to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
# Speech goes through spd-say; xdg-open opens a downloaded .deb. (`which`, which finds spd-say,
# is in the essential debianutils.) Text fields check spelling with the dictionaries of the
# user's language: English, Persian and German are the shell's own languages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher, xdg-utils, hunspell-en-us, myspell-fa, hunspell-de-de")
# A package of a build without the update key can never install an update of itself: the
# update commands refuse every download with "no update key". Said when the build is configured
# and again each time cpack makes a package of it.
string(LENGTH "${QUELT_UPDATE_PUBKEY}" key_length)
set(key_problem "")
if(key_length EQUAL 0)
  set(key_problem "QUELT_UPDATE_PUBKEY is empty")
elseif(NOT key_length EQUAL 56 OR NOT QUELT_UPDATE_PUBKEY MATCHES "^RW[A-Za-z0-9+/]+$")
  set(key_problem "QUELT_UPDATE_PUBKEY is not the key line of a minisign public key")
endif()
if(key_problem)
  set(key_warning
      "${key_problem}: this build and its package can never install an update "
      "(quelt_update_begin answers \"no update key\"). Set it to the second line of the "
      "minisign public key file that signs installers, on a fresh build directory: "
      "make build CMAKE_ARGS='-DQUELT_UPDATE_PUBKEY=RWQ...' (see the README, Releases).")
  string(JOIN "" key_warning ${key_warning})
  message(WARNING "${key_warning}")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-key-warning.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "message(WARNING [==[${key_warning}]==])\n")
endif()

include(CPack)

if(QUELT_TESTS)
  add_test(NAME install_layout COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/install-layout-test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(install_layout PROPERTIES LABELS packaging)
endif()
