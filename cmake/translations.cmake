# The windows' translations, one reusable rule for every program with a window.
#
#   tunedeck_translations(<target> NAME <name> SOURCE_LANGUAGE <ja|en>
#                         LANGUAGES <language>... SOURCES <file>...)
#
# translations/<name>_<language>.ts holds the texts of SOURCES (tr(), QT_TR_NOOP and the like,
# written in SOURCE_LANGUAGE) for each of LANGUAGES. The build compiles each into a .qm file and
# embeds it in <target> under :/i18n, so the program loads it with
# QTranslator::load("<name>_<language>", ":/i18n"). Building <target>_lupdate (or
# update_translations, for every program) brings the .ts files up to date with the sources; the
# test <name>_translations fails while a text of the sources has no finished translation, or a
# .ts still holds a text the sources no longer have.
set(tunedeck_translations_dir ${CMAKE_CURRENT_LIST_DIR})

function(tunedeck_translations target)
  cmake_parse_arguments(arg "" "NAME;SOURCE_LANGUAGE" "LANGUAGES;SOURCES" ${ARGN})
  if(NOT arg_NAME OR NOT arg_SOURCE_LANGUAGE OR NOT arg_LANGUAGES OR NOT arg_SOURCES)
    message(FATAL_ERROR "tunedeck_translations: NAME, SOURCE_LANGUAGE, LANGUAGES and SOURCES")
  endif()
  set(ts_files)
  foreach(language ${arg_LANGUAGES})
    list(APPEND ts_files ${PROJECT_SOURCE_DIR}/translations/${arg_NAME}_${language}.ts)
  endforeach()
  # No source locations: the .ts files change only when a text does.
  set(lupdate_options -source-language ${arg_SOURCE_LANGUAGE} -locations none)
  qt_add_translations(${target}
    TS_FILES ${ts_files}
    SOURCES ${arg_SOURCES}
    RESOURCE_PREFIX /i18n
    LUPDATE_OPTIONS ${lupdate_options} -no-obsolete
    LRELEASE_OPTIONS -silent)

  if(TUNEDECK_WITH_TESTS)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_translations)
    # The target's include paths too: lupdate finds a class's namespace through its header.
    string(REPLACE ";" "\n" source_lines "${arg_SOURCES}")
    set(include_lines "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\n-I>")
    file(GENERATE OUTPUT ${work}/sources.lst CONTENT "${include_lines}\n${source_lines}\n")
    file(GENERATE OUTPUT ${work}/check.cmake CONTENT
"set(LUPDATE \"$<TARGET_FILE:Qt6::lupdate>\")
set(LUPDATE_OPTIONS \"${lupdate_options}\")
set(SOURCES_LIST \"${work}/sources.lst\")
set(TS_FILES \"${ts_files}\")
set(WORK_DIR \"${work}\")
")
    add_test(NAME ${arg_NAME}_translations
      COMMAND ${CMAKE_COMMAND} -DCONFIG=${work}/check.cmake
              -P ${tunedeck_translations_dir}/check_translations.cmake)
    set_tests_properties(${arg_NAME}_translations PROPERTIES LABELS translations)
  endif()
endfunction()
