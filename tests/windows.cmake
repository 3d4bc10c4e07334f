# The Windows build's tests (included from tests/CMakeLists.txt).

# The program as a file: what a Windows user downloads, whatever can run it.
add_test(NAME windows.executable
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_exe.sh $<TARGET_FILE:tollaby>
                 ${CMAKE_SYSTEM_PROCESSOR})

if(NOT RUN_GUI)
  return()
endif()

# Reads other programs' windows from outside, as Windows screen readers do.
add_executable(wininspect wininspect.cpp)
target_link_libraries(wininspect PRIVATE tollaby_warnings)
target_link_options(wininspect PRIVATE -municode)

set(windows_e2e_groups Window Greeting About Closing Keyboard)
set(windows_e2e_tests)
foreach(group ${windows_e2e_groups})
  string(TOLOWER ${group} name)
  add_test(NAME windows.e2e.${name}
           COMMAND ${WITH_XVFB} ${CMAKE_CURRENT_SOURCE_DIR}/with-wine
                   /usr/bin/python3 -W ignore::DeprecationWarning
                   ${CMAKE_CURRENT_SOURCE_DIR}/windows_e2e.py ${group})
  list(APPEND windows_e2e_tests windows.e2e.${name})
endforeach()
set_tests_properties(${windows_e2e_tests} PROPERTIES
                     TIMEOUT 300
                     ENVIRONMENT "${WINE_ENV};TOLLABY_EXE=$<TARGET_FILE:tollaby>;WININSPECT=$<TARGET_FILE:wininspect>")

# One Wine prefix, one program under it at a time.
set_tests_properties(${frame_tests} ${windows_e2e_tests} PROPERTIES RESOURCE_LOCK wine)
