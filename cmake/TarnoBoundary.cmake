# The layer boundary as a configure-time check: no library below gui/ may link Qt Widgets, or
# Qt Charts, which needs Widgets, whether itself or through anything it links.

# Qt's targets, versioned or not, and their library files.
set(TARNO_WIDGETS_PATTERN "Qt6?::(Widgets|Charts)|Qt6?(Widgets|Charts)")

# Sets <out> to the links that lead from <chain> through <item> to Widgets, or to "".
function(_tarno_widgets_chain item chain out)
  # A generator expression (a static library's private link is $<LINK_ONLY:...>) counts for
  # whatever it may name.
  if(item MATCHES "${TARNO_WIDGETS_PATTERN}")
    set(${out} "${chain} -> ${CMAKE_MATCH_0}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" name "${item}")
  get_property(seen GLOBAL PROPERTY _TARNO_WIDGETS_SEEN)
  if(NOT TARGET "${name}" OR "${name}" IN_LIST seen)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _TARNO_WIDGETS_SEEN "${name}")
  # Its own links as well as those it passes on: a static library's private links end up in
  # every program that links it.
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links "${name}" ${property})
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      _tarno_widgets_chain("${link}" "${chain} -> ${name}" found)
      if(found)
        set(${out} "${found}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# tarno_forbid_widgets(<target>...): fails the configuration when one of the targets links Qt
# Widgets or Qt Charts, directly or transitively, and names the links that lead there. Call it
# once every target is defined (after all add_subdirectory calls), since links may be added
# later; a new library or program that must run without windows is added to the call.
function(tarno_forbid_widgets)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET "${target}")
      message(FATAL_ERROR "tarno_forbid_widgets: no target ${target}")
    endif()
    set_property(GLOBAL PROPERTY _TARNO_WIDGETS_SEEN "")
    _tarno_widgets_chain("${target}" "" chain)
    if(chain)
      string(REGEX REPLACE "^ -> " "" chain "${chain}")
      message(FATAL_ERROR "${target} reaches Qt Widgets: ${chain}. Windows and widget helpers "
                          "belong in gui/; the layers below it stay free of widgets.")
    endif()
  endforeach()
endfunction()
