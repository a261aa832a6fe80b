# Turns the program's usage text (src/shell/usage.txt, whose head describes
# its form) into the text of --help, as a C++ header, and into the manual
# page in roff.
#
#   cmake -DINPUT=usage.txt -DHELP=usage_text.h -DMANUAL=scrivlet.1
#         -DVERSION=0.9 -P usage.cmake
#
# A usage text that breaks the form stops the build with the line at fault.

cmake_minimum_required(VERSION 3.25)

foreach(required INPUT HELP MANUAL VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "usage.cmake needs -D${required}=...")
  endif()
endforeach()

file(READ "${INPUT}" text)
# CMake lists split at ';' and hold brackets together: both are stood in for
# while the text is a list of lines.
string(REPLACE ";" "<:semicolon:>" text "${text}")
string(REPLACE "[" "<:open:>" text "${text}")
string(REPLACE "]" "<:close:>" text "${text}")
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

function(restore out value)
  string(REPLACE "<:semicolon:>" ";" value "${value}")
  string(REPLACE "<:open:>" "[" value "${value}")
  string(REPLACE "<:close:>" "]" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Roff for one piece of text: backslashes shown as such, and a hyphen that
# starts a word (an option) a minus, so that it can be copied from the page.
function(roff out value)
  string(REPLACE "\\" "\\e" value " ${value}")
  foreach(before " " "<:open:>" "(" "|" "\"")
    string(REPLACE "${before}--" "${before}\\-\\-" value "${value}")
    string(REPLACE "${before}-" "${before}\\-" value "${value}")
  endforeach()
  string(SUBSTRING "${value}" 1 -1 value)
  if(value MATCHES "^[.']")
    set(value "\\&${value}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# An item's term in the manual: an option's name bold and its argument
# italic; any other term bold.
function(roff_term out term)
  roff(term "${term}")
  if(term MATCHES "^(\\\\-[^ ]*) (.*)$")
    set(term "\\fB${CMAKE_MATCH_1}\\fR \\fI${CMAKE_MATCH_2}\\fR")
  else()
    set(term "\\fB${term}\\fR")
  endif()
  set(${out} "${term}" PARENT_SCOPE)
endfunction()

set(name "")
set(summary "")
set(synopsis "")
set(help "")
set(man "")
set(section_help OFF)    # what is read now goes into --help
set(section_man OFF)     # ... and into the manual
set(man_heading "")
set(block "")            # "paragraph", "list" or ""
set(items "")            # the list being read: item indices
set(item_count 0)
set(help_gap OFF)        # a blank line before the next block of --help
set(man_gap OFF)         # a paragraph break before the next block of the manual

# Writes out the list read so far: terms lined up in --help, tagged
# paragraphs in the manual.
macro(end_block)
  if(block STREQUAL "list")
    set(width 0)
    foreach(i IN LISTS items)
      if(NOT item_${i}_text STREQUAL "")
        string(LENGTH "${item_${i}_term}" n)
        if(n GREATER width)
          set(width ${n})
        endif()
      endif()
    endforeach()
    math(EXPR column "${width} + 5")
    string(REPEAT " " ${column} indent)
    foreach(i IN LISTS items)
      if(section_help)
        if(item_${i}_text STREQUAL "")
          string(APPEND help "  ${item_${i}_term}\n")
        else()
          string(LENGTH "${item_${i}_term}" n)
          math(EXPR pad "${column} - 2 - ${n}")
          string(REPEAT " " ${pad} padding)
          string(APPEND help "  ${item_${i}_term}${padding}${item_${i}_text}\n")
        endif()
        foreach(more IN LISTS item_${i}_more)
          string(APPEND help "${indent}${more}\n")
        endforeach()
      endif()
      if(section_man)
        roff_term(term "${item_${i}_term}")
        string(APPEND man ".TP\n${term}\n")
        foreach(line IN LISTS item_${i}_text item_${i}_more)
          if(NOT line STREQUAL "")
            roff(line "${line}")
            string(APPEND man "${line}\n")
          endif()
        endforeach()
      endif()
    endforeach()
    set(items "")
  endif()
  if(NOT block STREQUAL "" AND section_help)
    set(help_gap ON)
  endif()
  if(NOT block STREQUAL "" AND section_man)
    set(man_gap ON)
  endif()
  set(block "")
endmacro()

# Starts a block: a blank line before it in --help, a paragraph break in the
# manual, unless it opens its section (a list's items make their own).
macro(begin_block kind)
  if(section_help AND help_gap)
    string(APPEND help "\n")
    set(help_gap OFF)
  endif()
  if(section_man AND man_gap AND "${kind}" STREQUAL "paragraph")
    string(APPEND man ".PP\n")
    set(man_gap OFF)
  endif()
  set(block ${kind})
endmacro()

set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "^(name|summary|synopsis): *(.*)$")
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^= *(.*)$")
    end_block()
    set(heading "${CMAKE_MATCH_1}")
    set(section_help OFF)
    if(heading MATCHES "^(.*[^ ])? *\\+help$")
      set(section_help ON)
      set(heading "${CMAKE_MATCH_1}")
    endif()
    set(section_man OFF)
    if(NOT heading STREQUAL "")
      set(section_man ON)
      if(NOT heading STREQUAL man_heading)
        string(APPEND man ".SH ${heading}\n")
        set(man_heading "${heading}")
        set(man_gap OFF)
      endif()
    endif()
  elseif(line STREQUAL "")
    if(block STREQUAL "paragraph")
      end_block()
    endif()
  elseif(line MATCHES "^  ([^ ].*)$")
    set(rest "${CMAKE_MATCH_1}")
    if(NOT block STREQUAL "list")
      end_block()
      begin_block(list)
    endif()
    math(EXPR item_count "${item_count} + 1")
    list(APPEND items ${item_count})
    if(rest MATCHES "^([^ ]+( [^ ]+)*)  +(.*)$")
      set(item_${item_count}_term "${CMAKE_MATCH_1}")
      set(item_${item_count}_text "${CMAKE_MATCH_3}")
    else()
      set(item_${item_count}_term "${rest}")
      set(item_${item_count}_text "")
    endif()
    set(item_${item_count}_more "")
  elseif(line MATCHES "^   +([^ ].*)$")
    if(NOT block STREQUAL "list")
      message(FATAL_ERROR "${INPUT}:${number}: an indented line that goes on with no item")
    endif()
    list(APPEND item_${item_count}_more "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[^ ]")
    if(NOT block STREQUAL "paragraph")
      end_block()
      begin_block(paragraph)
    endif()
    if(section_help)
      string(APPEND help "${line}\n")
    endif()
    if(section_man)
      roff(line "${line}")
      string(APPEND man "${line}\n")
    endif()
  else()
    message(FATAL_ERROR "${INPUT}:${number}: one blank before text; "
                        "items start with two, their next lines with more")
  endif()
  if(NOT section_help AND NOT section_man AND NOT line STREQUAL "" AND
     NOT line MATCHES "^(name|summary|synopsis|=)")
    message(FATAL_ERROR "${INPUT}:${number}: text before the first section")
  endif()
endforeach()
end_block()

foreach(required name summary synopsis)
  if("${${required}}" STREQUAL "")
    message(FATAL_ERROR "${INPUT}: no '${required}:' line")
  endif()
endforeach()

# --help: the program prints "Usage: <its name> <synopsis>", a blank line,
# then this text.
restore(help "${help}")
restore(help_synopsis "${synopsis}")
if(help MATCHES "\\)usage\"")
  message(FATAL_ERROR "${INPUT}: the text may not hold ')usage\"'")
endif()
string(REPLACE "\\" "\\\\" help_synopsis "${help_synopsis}")
string(REPLACE "\"" "\\\"" help_synopsis "${help_synopsis}")
file(CONFIGURE OUTPUT "${HELP}" CONTENT [=[
#pragma once
// Generated from src/shell/usage.txt by cmake/usage.cmake; edit that file.

namespace scrivlet {

inline constexpr char kUsageSynopsis[] = "@help_synopsis@";
inline constexpr char kUsageText[] = R"usage(@help@)usage";

}  // namespace scrivlet
]=] @ONLY)

# The manual page.
string(TOUPPER "${name}" upper_name)
roff(man_summary "${summary}")
roff(man_synopsis "${synopsis}")
string(REGEX REPLACE "(\\\\-(\\\\-)?[A-Za-z0-9][A-Za-z0-9-]*)" "\\\\fB\\1\\\\fR"
       man_synopsis "${man_synopsis}")
set(page ".\\\" Generated from src/shell/usage.txt by cmake/usage.cmake; edit that file.\n")
string(APPEND page ".TH ${upper_name} 1 \"\" \"Scrivlet ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${name} \\- ${man_summary}\n")
string(APPEND page ".SH SYNOPSIS\n.B ${name}\n${man_synopsis}\n")
string(APPEND page "${man}")
restore(page "${page}")
file(CONFIGURE OUTPUT "${MANUAL}" CONTENT "@page@" @ONLY)
