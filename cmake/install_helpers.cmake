# Install rules for files that are not installed as they are in the source
# tree: gzip-compressed manual pages and changelog, and the service unit and
# wrapper script, which name the installed program by its path.

find_program(VESK2_GZIP gzip)

# Installs `source` (relative to the top source directory) as `source`.gz in
# `destination`. Compressed without name or time stamp (gzip -n), so that the
# same source always makes the same file; installed as it is when there is no
# gzip.
function(vesk2_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  if(NOT VESK2_GZIP)
    install(FILES ${PROJECT_SOURCE_DIR}/${source} DESTINATION ${destination})
    return()
  endif()
  set(dir ${PROJECT_BINARY_DIR}/gzipped)
  add_custom_command(OUTPUT ${dir}/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                     COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${dir}/${name}
                     COMMAND ${VESK2_GZIP} -9nf ${dir}/${name}
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source}
                     VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(gzip_${target} ALL DEPENDS ${dir}/${name}.gz)
  install(FILES ${dir}/${name}.gz DESTINATION ${destination})
endfunction()

# Installs `source` with its "/usr/bin/vesk2" turned into the installed
# program's path, as FILES or PROGRAMS (`kind`).
function(vesk2_install_naming_program source kind destination)
  get_filename_component(name ${source} NAME)
  file(READ ${PROJECT_SOURCE_DIR}/${source} text)
  string(REPLACE "/usr/bin/vesk2" "${CMAKE_INSTALL_FULL_BINDIR}/vesk2" text "${text}")
  set(output ${PROJECT_BINARY_DIR}/installed/${name})
  file(WRITE ${output} "${text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  install(${kind} ${output} DESTINATION ${destination})
endfunction()
