# Writes the GEGL operation's properties for the effect's parameters, from what the
# quivara tool's `info --json` says of them: their names, items, defaults, ranges and
# units, so that the operation offers what the effect registers and nothing copied.
#   cmake -DTOOL=quivara -DMODULE=Quivara.so -DOUT=quivara-wave-params.h -P GeglProperties.cmake
execute_process(COMMAND ${TOOL} info --json --module ${MODULE}
  OUTPUT_VARIABLE info ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quivara info --json failed (${status}): ${error}")
endif()

# A C string literal.
function(c_text out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# What a Fixed angle holds, in degrees: the registration gives an angle no range.
set(angle_range "-32767.0, 32767.0")

set(properties "")
set(values "")
string(JSON count LENGTH "${info}" parameters)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON param GET "${info}" parameters ${i})
  string(JSON type GET "${param}" type)
  string(JSON keyword GET "${param}" names keyword)
  string(JSON title GET "${param}" names title)
  string(JSON description GET "${param}" notes description)
  string(JSON unit GET "${param}" notes unit)
  c_text(title "${title}")
  c_text(description "${description}")
  if(unit STREQUAL "pixels")
    set(unit_meta "  ui_meta (\"unit\", \"pixel-distance\")\n")
  elseif(unit STREQUAL "degrees")
    set(unit_meta "  ui_meta (\"unit\", \"degree\")\n")
  else()
    set(unit_meta "")
  endif()
  string(TOUPPER "QUIVARA_${keyword}" prefix)
  if(type EQUAL 7)  # a pop-up: an enum of its items but the separators
    string(REPLACE "_" ";" words "${keyword}")
    set(enum_type "Quivara")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND enum_type "${first}${rest}")
    endforeach()
    string(JSON default GET "${param}" default)
    string(JSON item_count LENGTH "${param}" items)
    math(EXPR last_item "${item_count} - 1")
    string(APPEND properties "enum_start (quivara_${keyword})\n")
    set(default_id "")
    foreach(k RANGE ${last_item})
      string(JSON spelling GET "${param}" names items ${k})
      if(spelling STREQUAL "" OR spelling STREQUAL "NOTFOUND")
        continue()  # a separator
      endif()
      string(JSON label GET "${param}" items ${k})
      string(REPLACE "-" "_" id "${spelling}")
      string(TOUPPER "${prefix}_${id}" id)
      math(EXPR number "${k} + 1")
      if(number EQUAL default)
        set(default_id ${id})
      endif()
      c_text(label "${label}")
      string(APPEND properties "  enum_value (${id}, \"${spelling}\", ${label})\n")
    endforeach()
    if(default_id STREQUAL "")
      message(FATAL_ERROR "${keyword}: the default item ${default} is a separator or none")
    endif()
    string(APPEND properties "enum_end (${enum_type})\n\n"
      "property_enum (${keyword}, ${title}, ${enum_type}, quivara_${keyword}, ${default_id})\n"
      "  description (${description})\n\n")
    string(APPEND values "  v[${i}].item = quivara_nick (quivara_${keyword}_get_type (), o->${keyword});\n")
  elseif(type EQUAL 2)  # a slider
    foreach(field default valid_min valid_max slider_min slider_max)
      string(JSON ${field} GET "${param}" ${field})
    endforeach()
    string(APPEND properties "property_double (${keyword}, ${title}, ${default})\n"
      "  description (${description})\n"
      "  value_range (${valid_min}, ${valid_max})\n"
      "  ui_range (${slider_min}, ${slider_max})\n${unit_meta}\n")
    string(APPEND values "  v[${i}].real = o->${keyword};\n")
  elseif(type EQUAL 3)  # an angle: the slider spans one period
    string(JSON default GET "${param}" default)
    string(JSON period GET "${param}" notes period)
    string(APPEND properties "property_double (${keyword}, ${title}, ${default})\n"
      "  description (${description})\n"
      "  value_range (${angle_range})\n"
      "  ui_range (0.0, ${period})\n${unit_meta}\n")
    string(APPEND values "  v[${i}].real = o->${keyword};\n")
  else()
    message(FATAL_ERROR "${keyword}: a parameter of type ${type}, which the GEGL operation cannot offer")
  endif()
  string(APPEND values "  v[${i}].keyword = \"${keyword}\";\n")
endforeach()

file(WRITE "${OUT}.new"
"/* Made at build time by GeglProperties.cmake from `quivara info --json`: the effect's
 * parameters as the operation's properties, in the effect's order. quivara-wave.c
 * includes it among its properties, and then with QUIVARA_GEGL_PARAM_VALUES defined for
 * how their values are handed to the effect. */
#ifndef QUIVARA_GEGL_PARAM_VALUES

${properties}#else

#define QUIVARA_GEGL_VALUES ${count}

static void
quivara_gegl_values (GeglProperties *o, QuivaraGeglValue *v)
{
${values}}

#endif
")
# Unchanged text keeps its time, and what includes it is not built again.
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
