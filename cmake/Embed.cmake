# quelt_embed(<out_var> SYMBOL <name> INPUT <file>)
# Generates a source file that defines `const std::string_view quelt::embedded::<name>`
# holding the bytes of <file>, regenerated whenever the file changes.
function(quelt_embed out_var)
  cmake_parse_arguments(E "" "SYMBOL;INPUT" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_SYMBOL}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${E_INPUT} -DOUTPUT=${out} -DSYMBOL=${E_SYMBOL}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS "${E_INPUT}" ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${E_INPUT}"
    VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
