# The layers of the program, lowest first. A target may link targets of its own layer or a
# lower one, never a higher one, and it sees only the headers of what it links: every folder
# of sources is its own include root (see quelt_layer), so a wrong-way include does not compile.
#
#   base     i18n/ (the shell's own texts translated), common/ (UTF-8 checks, results,
#            processes), glibutil/ (GLib ownership), config/ (build settings, assets, scheme
#            names), sandbox/, bridge/
#   url      url/ (the URL parser and URL patterns)
#   call     call/ (the call path: commands, arguments, frames, access, events, dispatcher)
#   logic    speech/, update/, config/'s permission table, host/desktop/ (the window's plain
#            decisions), host/api/'s plain model
#   toolkit  host/api/'s command groups over GTK and WebKit
#   engine   host/gtk/ (the engine glue: application, windows, views, channel)
#   program  src/main/ (start-up decisions, the shell put together), tests, benchmarks
set(QUELT_LAYERS base url call logic toolkit engine program)

# quelt_layer(<target> <layer> <folder>): puts <target> on <layer> and gives it <folder> (a
# path below the source root, such as host/gtk) as its include root. The root is a folder of
# the build tree that holds only a link named after <folder> to it, so "host/gtk/app.hpp" is
# found by what links the engine glue and by nothing else, while "host/api/..." needs a link
# to host/api's target of its own.
function(quelt_layer target layer folder)
  list(FIND QUELT_LAYERS ${layer} index)
  if(index LESS 0)
    message(FATAL_ERROR "${target}: no layer named ${layer} (layers: ${QUELT_LAYERS})")
  endif()
  string(REPLACE "/" "_" name ${folder})
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  set(link_target "")
  if(IS_SYMLINK ${root}/${folder})
    file(READ_SYMLINK ${root}/${folder} link_target)
  endif()
  # Made again when the source tree has moved since the build directory was configured.
  if(NOT link_target STREQUAL "${PROJECT_SOURCE_DIR}/${folder}")
    file(REMOVE ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
  set_property(TARGET ${target} PROPERTY QUELT_LAYER ${index})
  set_property(GLOBAL APPEND PROPERTY QUELT_LAYERED_TARGETS ${target})
endfunction()

# Fails the configuration when a layered target links a target of a higher layer.
function(quelt_check_layers)
  get_property(targets GLOBAL PROPERTY QUELT_LAYERED_TARGETS)
  foreach(target ${targets})
    get_target_property(own ${target} QUELT_LAYER)
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(dep ${links} ${interface_links})
      if(TARGET ${dep})
        get_target_property(theirs ${dep} QUELT_LAYER)
        if(theirs AND theirs GREATER own)
          list(GET QUELT_LAYERS ${own} own_name)
          list(GET QUELT_LAYERS ${theirs} their_name)
          message(FATAL_ERROR "${target} (layer ${own_name}) links ${dep} of the higher layer ${their_name}")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
