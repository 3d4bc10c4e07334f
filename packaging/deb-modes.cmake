# Run by cpack once the .deb is made. CPack gives the members of its outer ar
# archive the permissions their temporary files had, which follow the umask
# of whoever ran it (0664 under 002): the same sources would make another
# package. dpkg-deb writes 0644; so do we, in place.
foreach(deb ${CPACK_PACKAGE_FILES})
  file(SIZE ${deb} size)
  set(offset 8) # past "!<arch>\n"
  while(offset LESS size)
    # A 60-byte text header: name, time, owner, group, mode (octal, 8
    # bytes at 40), size (10 bytes at 48); members start at even offsets.
    file(READ ${deb} header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT mode STREQUAL "100644  ")
      math(EXPR at "${offset} + 40")
      execute_process(
        COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none"
                sh ${deb} ${at}
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
