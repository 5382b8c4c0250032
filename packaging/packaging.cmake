# Install rules and the Debian package (cpack -G DEB; scripts/package builds it from a clean
# Release build). Programs go to bin; the desktop entry, icons, manual pages, the udev rule and
# the Debian documents to the places Debian expects them.

set(tunedeck_pkg_dir ${PROJECT_SOURCE_DIR}/packaging)
set(tunedeck_pkg_out ${PROJECT_BINARY_DIR}/packaging)
set(TUNEDECK_MAINTAINER "Tunedeck developers <tunedeck@users.noreply.github.com>"
    CACHE STRING "Maintainer field of the Debian package")

foreach(program tunedeck tunedeck-sim tunedeck-cli tunedeck-scope)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages, compressed as Debian wants them: written as manual pages; tunedeck-cli's
# COMMANDS section comes from its own command table, so it never lags behind the program.
find_program(TUNEDECK_GZIP gzip REQUIRED)
set(tunedeck_man_pages)

function(tunedeck_gzip_man source name)
  set(out ${tunedeck_pkg_out}/${name}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${TUNEDECK_GZIP} -9 -n -c ${source} > ${out}
    DEPENDS ${source} ${ARGN}
    COMMENT "Compressing the manual page of ${name}" VERBATIM)
  set(tunedeck_man_pages ${tunedeck_man_pages} ${out} PARENT_SCOPE)
endfunction()

foreach(program tunedeck tunedeck-sim tunedeck-scope)
  if(TARGET ${program})
    tunedeck_gzip_man(${tunedeck_pkg_dir}/${program}.1 ${program})
  endif()
endforeach()
if(TARGET tunedeck-cli)
  set(tunedeck_cli_page ${tunedeck_pkg_out}/tunedeck-cli.1)
  add_custom_command(OUTPUT ${tunedeck_cli_page}
    COMMAND tunedeck-cli __man ${tunedeck_pkg_dir}/tunedeck-cli.1.in ${tunedeck_cli_page}
    DEPENDS tunedeck-cli ${tunedeck_pkg_dir}/tunedeck-cli.1.in
    COMMENT "Writing the manual page of tunedeck-cli from its command table" VERBATIM)
  tunedeck_gzip_man(${tunedeck_cli_page} tunedeck-cli)
endif()

# Shell completion, made by the program from its own command table.
set(tunedeck_completions)
if(TARGET tunedeck-cli)
  foreach(shell bash zsh)
    add_custom_command(OUTPUT ${tunedeck_pkg_out}/completion.${shell}
      COMMAND tunedeck-cli completion ${shell} > ${tunedeck_pkg_out}/completion.${shell}
      DEPENDS tunedeck-cli
      COMMENT "Writing the ${shell} completion of tunedeck-cli" VERBATIM)
    list(APPEND tunedeck_completions ${tunedeck_pkg_out}/completion.${shell})
  endforeach()
  install(FILES ${tunedeck_pkg_out}/completion.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tunedeck-cli)
  install(FILES ${tunedeck_pkg_out}/completion.zsh
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _tunedeck-cli)
endif()

set(tunedeck_changelog ${tunedeck_pkg_out}/changelog.gz)
add_custom_command(OUTPUT ${tunedeck_changelog}
  COMMAND ${TUNEDECK_GZIP} -9 -n -c ${tunedeck_pkg_dir}/changelog > ${tunedeck_changelog}
  DEPENDS ${tunedeck_pkg_dir}/changelog VERBATIM)

if(TARGET tunedeck-scope)
  install(FILES ${tunedeck_pkg_dir}/tunedeck-scope.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

# Built with the programs, so an install or a package never lacks them.
add_custom_target(tunedeck_package_files ALL
  DEPENDS ${tunedeck_man_pages} ${tunedeck_completions} ${tunedeck_changelog})

install(FILES ${tunedeck_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET tunedeck)
  install(FILES ${tunedeck_pkg_dir}/tunedeck.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${tunedeck_pkg_dir}/icons/tunedeck.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${tunedeck_pkg_dir}/icons/tunedeck-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME tunedeck.png)
  endforeach()
endif()

# The Python module, where Debian's python3 looks for packages.
if(TARGET _tunedeck)
  install(TARGETS _tunedeck LIBRARY DESTINATION lib/python3/dist-packages/tunedeck)
  install(FILES ${tunedeck_python_package}/__init__.py ${tunedeck_python_package}/__init__.pyi
                ${tunedeck_python_package}/py.typed
          DESTINATION lib/python3/dist-packages/tunedeck)
endif()

# lib/udev, not the multiarch library folder: udev reads /usr/lib/udev/rules.d.
install(FILES ${tunedeck_pkg_dir}/60-tunedeck.rules DESTINATION lib/udev/rules.d)

install(FILES ${tunedeck_pkg_dir}/copyright ${tunedeck_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tunedeck)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunedeck)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TUNEDECK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set up serial-bus servo motors (Orlix servo bus 2.0)")
set(CPACK_PACKAGE_DESCRIPTION
    "Tunedeck sets up serial-bus servo motors and motor drivers that speak\n"
    "the Orlix servo bus protocol 2.0 over a half-duplex USB-serial line:\n"
    "detect or change the device ID, read, change and program its parameters,\n"
    "save and load parameter files, drive it live and step its stored offset.\n"
    "\n"
    "The package holds the window (tunedeck), the command-line tool\n"
    "(tunedeck-cli, when built), the live position window that teaches\n"
    "joint limits (tunedeck-scope, when built), a virtual servo on a\n"
    "pseudo-terminal (tunedeck-sim) to try it without hardware, and a udev\n"
    "rule that lets the user at the desktop open USB-serial adapters.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link are found by dpkg-shlibdeps, not listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window names a proportional Japanese Gothic font; it runs without it, in another font.
# Its own texts are built in; Qt's dialogs take their Japanese or English from Qt's translations,
# and stay in Qt's source English without them.
# The Python module is built for Debian's python3.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, qt6-translations-l10n, python3")
set(CPACK_STRIP_FILES ON)
# dpkg owns /usr, /usr/bin and the like: only our own files and folders go into the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
