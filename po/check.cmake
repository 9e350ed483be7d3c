# Fails unless each catalogue in PO_DIR translates every text of the template POT: a text
# missing from a catalogue, left untranslated or marked fuzzy is reported by name.
set(failed "")
foreach(lang ${LINGUAS})
  execute_process(COMMAND ${MSGCMP} ${PO_DIR}/${lang}.po ${POT} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message("${lang}.po lacks translations:\n${out}")
    list(APPEND failed ${lang})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "untranslated texts in: ${failed} (run the update-po target, then translate them)")
endif()
