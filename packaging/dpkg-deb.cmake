# Run by cpack once the .deb is made: the package is made again by dpkg-deb,
# as Debian makes its own, from what CPack put in it. CPack's own depends on
# where and by whom it was built: its ar members get the modes of its
# temporary files, which follow the umask (0664 under 002), and its
# Installed-Size counts each directory's size, which is the file system's
# (4 KiB on ext4, a few bytes on tmpfs). dpkg-deb writes 0644, and the size
# is counted as dpkg-gencontrol counts it: each file's size in KiB, rounded
# up, and 1 for each directory or link. SOURCE_DATE_EPOCH (cpack-options)
# dates what dpkg-deb writes.
foreach(deb ${CPACK_PACKAGE_FILES})
  set(work ${deb}.d)
  file(REMOVE_RECURSE ${work})
  # Extracted under a fixed umask, so that the files keep their modes.
  execute_process(COMMAND sh -c "umask 022 && dpkg-deb --raw-extract \"$1\" \"$2\""
                          sh ${deb} ${work}
                  COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${work}/*)
  set(kib 0)
  foreach(entry ${entries})
    if(entry MATCHES "^${work}/DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK ${entry} OR IS_DIRECTORY ${entry})
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE ${entry} size)
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    endif()
  endforeach()
  file(READ ${work}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control
         "${control}")
  file(WRITE ${work}/DEBIAN/control "${control}")
  file(CHMOD ${work}/DEBIAN/control PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${work} ${deb}
                  OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${work})
endforeach()
