# quelt_json_string(<out_var> <value>): sets <out_var> to <value> written as a JSON string
# literal, quotes included, so that it can be pasted into a script as a string constant.
# Backslash and double quote are escaped, control characters become \u00XX; every other
# byte, UTF-8 included, passes through unchanged.
function(quelt_json_string out_var value)
  string(REPLACE "\\" "\\\\" escaped "${value}")
  string(REPLACE "\"" "\\\"" escaped "${escaped}")
  set(hex_digits "0123456789abcdef")
  foreach(code RANGE 1 31)
    string(ASCII ${code} char)
    math(EXPR high "${code} / 16")
    math(EXPR low "${code} % 16")
    string(SUBSTRING "${hex_digits}" ${high} 1 high_digit)
    string(SUBSTRING "${hex_digits}" ${low} 1 low_digit)
    string(REPLACE "${char}" "\\u00${high_digit}${low_digit}" escaped "${escaped}")
  endforeach()
  set(${out_var} "\"${escaped}\"" PARENT_SCOPE)
endfunction()
