# What a Debian system expects beside the programs: manual pages, bash completion, the copyright
# file and changelog; and `make package` / `ninja package`, a .deb built by CPack.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(GZIP_PROGRAM gzip REQUIRED)

set(QUORLEN_MAINTAINER "Quorlen developers <maintainers@users.noreply.github.com>")
set(package_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${package_dir})

# The changelog's date in RFC 5322 form, from the release date (Zeller's congruence for the day).
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ ${QUORLEN_RELEASE_DATE})
set(year ${CMAKE_MATCH_1})
math(EXPR month "${CMAKE_MATCH_2}")
math(EXPR day "${CMAKE_MATCH_3}")
set(y ${year})
set(m ${month})
if(m LESS 3)
  math(EXPR m "${m} + 12")
  math(EXPR y "${y} - 1")
endif()
math(EXPR weekday "(${day} + (13 * (${m} + 1)) / 5 + ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + 6) % 7")
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
list(GET weekday_names ${weekday} weekday_name)
math(EXPR month_index "${month} - 1")
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET month_names ${month_index} month_name)
set(QUORLEN_CHANGELOG_DATE "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000")
configure_file(packaging/changelog.in ${package_dir}/changelog @ONLY)
configure_file(packaging/quorlen.1.in ${package_dir}/quorlen.1 @ONLY)

# quorlen-table's manual page and completion follow its --help text.
set(from_help ${CMAKE_CURRENT_SOURCE_DIR}/packaging/from_help.py)
add_custom_command(OUTPUT ${package_dir}/quorlen-table.1
  COMMAND Python3::Interpreter ${from_help} man $<TARGET_FILE:quorlen-table>
    "print the rows that Quorlen reads from a command's output" ${QUORLEN_RELEASE_DATE} ${PROJECT_VERSION}
    ${package_dir}/quorlen-table.1
  DEPENDS quorlen-table ${from_help} VERBATIM)
add_custom_command(OUTPUT ${package_dir}/quorlen-table.bash
  COMMAND Python3::Interpreter ${from_help} bash $<TARGET_FILE:quorlen-table>
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/quorlen-table.bash.in ${package_dir}/quorlen-table.bash
  DEPENDS quorlen-table ${from_help} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/quorlen-table.bash.in VERBATIM)

# Debian ships manual pages and changelogs compressed, without a time stamp.
set(compressed)
foreach(file quorlen.1 quorlen-table.1 changelog)
  add_custom_command(OUTPUT ${package_dir}/${file}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${package_dir}/${file} > ${package_dir}/${file}.gz
    DEPENDS ${package_dir}/${file})
  list(APPEND compressed ${package_dir}/${file}.gz)
endforeach()
add_custom_target(quorlen_docs ALL DEPENDS ${compressed} ${package_dir}/quorlen-table.bash)

install(FILES ${package_dir}/quorlen.1.gz ${package_dir}/quorlen-table.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${package_dir}/quorlen-table.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME quorlen-table)
install(FILES packaging/copyright ${package_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorlen)

# The package. Libraries stay in their private folder, so they need no SONAME versions or
# package of their own; dpkg-shlibdeps reads them there.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlen)
set(CPACK_PACKAGE_VENDOR "Quorlen developers")
set(CPACK_PACKAGE_CONTACT ${QUORLEN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read the output of administration commands as tables")
set(CPACK_PACKAGE_DESCRIPTION "Quorlen runs a command line on this machine (without a shell) or on a saved
SSH server and shows its output as a table that can be sorted, filtered and
rearranged, with the raw output in a log panel. It reads the output of ls, ps,
df, ip, free, docker, vmstat, netstat, ss, lscpu, dpkg and systemctl into
named columns and keeps a history, favourites, a command log and a watch mode.
SSH passwords live in the desktop's Secret Service.
.
quorlen-table gives scripts the same parsing as aligned text, JSON, CSV or TSV.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SSH passwords and kept passphrases need a Secret Service (org.freedesktop.secrets) in the
# session; each of these provides one (KWallet's daemon in libkf5wallet-bin), GNOME's by default.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc | libkf5wallet-bin")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/${QUORLEN_PRIVATE_LIBDIR})
# Strips the programs and libraries and moves their debug information to a -dbgsym package.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/packages)
include(CPack)
