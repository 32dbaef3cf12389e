# Writes OUTPUT, a text of the Windows zip, with CR LF line ends for Notepad:
# INPUT as it stands, or the manual page INPUT rendered by GROFF if given.
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${INPUT}
    OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
