# What `cmake --install` puts on a machine, and the Debian package CPack makes
# from exactly those rules (`make package`). There is one set of rules: a file
# that should be in the package gets an install() line here and nowhere else.

include(GNUInstallDirs)

set(KESTROW_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
set(KESTROW_DIST_OUT ${PROJECT_BINARY_DIR}/dist)
# Software centres key the program by this id; the metainfo file carries it
# in its name too.
set(KESTROW_APPSTREAM_ID example.kestrow.Kestrow)

# The version is project(VERSION); the release notes only record it. Catch a
# bump that forgot them here rather than in a package that contradicts itself.
file(STRINGS ${KESTROW_DIST_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^kestrow \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "dist/changelog must start with an entry for "
        "kestrow (${PROJECT_VERSION}); it starts with: ${changelog_head}")
endif()
file(READ ${KESTROW_DIST_DIR}/${KESTROW_APPSTREAM_ID}.metainfo.xml metainfo)
string(REGEX MATCH "<release version=\"[^\"]*\"" newest_release "${metainfo}")
if(NOT newest_release STREQUAL "<release version=\"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "The first <release> in dist/${KESTROW_APPSTREAM_ID}.metainfo.xml "
        "must be version ${PROJECT_VERSION}; found: ${newest_release}")
endif()

# The PNG icons follow the SVG where a renderer is at hand; elsewhere the
# committed renderings serve, so that a build needs no extra tool.
find_program(KESTROW_RSVG_CONVERT rsvg-convert)

find_program(KESTROW_GZIP gzip REQUIRED)
configure_file(${KESTROW_DIST_DIR}/kestrow.1.in ${KESTROW_DIST_OUT}/kestrow.1 @ONLY)
configure_file(${KESTROW_DIST_DIR}/changelog ${KESTROW_DIST_OUT}/changelog COPYONLY)
set(dist_outputs)
# -n keeps name and time out of the archive, so the same sources give the
# same bytes.
foreach(doc kestrow.1 changelog)
    add_custom_command(OUTPUT ${KESTROW_DIST_OUT}/${doc}.gz
        COMMAND ${KESTROW_GZIP} -9nkf ${KESTROW_DIST_OUT}/${doc}
        DEPENDS ${KESTROW_DIST_OUT}/${doc}
        VERBATIM)
    list(APPEND dist_outputs ${KESTROW_DIST_OUT}/${doc}.gz)
endforeach()

foreach(size 48 256)
    if(KESTROW_RSVG_CONVERT)
        set(png ${KESTROW_DIST_OUT}/kestrow-${size}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${KESTROW_RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
                    ${KESTROW_DIST_DIR}/kestrow.svg
            DEPENDS ${KESTROW_DIST_DIR}/kestrow.svg
            VERBATIM)
        list(APPEND dist_outputs ${png})
    else()
        set(png ${KESTROW_DIST_DIR}/kestrow-${size}.png)
    endif()
    install(FILES ${png}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME kestrow.png)
endforeach()
add_custom_target(kestrow_dist ALL DEPENDS ${dist_outputs})

# Qt's project setup gives installed programs a RUNPATH of $ORIGIN and
# $ORIGIN/../lib for bundled libraries; this one ships none and uses the
# system's Qt.
set_target_properties(kestrow PROPERTIES INSTALL_RPATH "")
install(TARGETS kestrow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KESTROW_DIST_DIR}/kestrow.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KESTROW_DIST_DIR}/kestrow.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${KESTROW_DIST_DIR}/${KESTROW_APPSTREAM_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${KESTROW_DIST_OUT}/kestrow.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KESTROW_DIST_DIR}/copyright ${KESTROW_DIST_OUT}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `make package` builds the program and the files above itself; without this,
# CPack's install step would first build everything, the tests included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The Debian package. Its name, version and architecture make the file name
# kestrow_<version>_amd64.deb; dpkg-shlibdeps reads the libraries the binary
# links and writes the Depends line.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kestrow developers")
set(CPACK_PACKAGE_CONTACT "The Kestrow developers <kestrow@kestrow.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GSM/GPRS modem set-up and terminal for a serial port")
# The control file shows the description as it is: keep its lines short.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Kestrow is a small desktop tool for setting up a GSM/GPRS data modem on a"
    "serial port. In one window it opens a COM port at a chosen baud rate,"
    "writes a fixed preset of AT commands to the modem, works as a line"
    "terminal for typed commands and the modem's answers, answers the modem's"
    "CONNECT report with an identification word for the remote station, and"
    "resets the modem by pulsing its DTR line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories the install creates get these modes whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
