# cmake -DVARNEL=PROGRAM -DKIND=man|bash -DOUT=FILE -P reference.cmake: writes what
# `varnel reference KIND` prints.
execute_process(COMMAND ${VARNEL} reference ${KIND} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "varnel reference ${KIND} failed: ${status}")
endif()
