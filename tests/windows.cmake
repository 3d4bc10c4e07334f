# The Windows build's tests (included from tests/CMakeLists.txt).

# Reads other programs' windows from outside, as Windows screen readers do.
add_executable(winreader ${E2E}/winreader.cpp)
target_link_libraries(winreader PRIVATE tollaby_warnings oleacc)
target_link_options(winreader PRIVATE -municode)

# The program as a file: what a Windows user downloads, whatever can run it.
add_test(NAME windows.executable
         COMMAND ${PACKAGING}/check_exe.sh $<TARGET_FILE:tollaby>
                 ${CMAKE_SYSTEM_PROCESSOR} ${PROJECT_VERSION})

# Every source that uses the toolkit, compiled against wxWidgets 3.0, the
# oldest series the program supports, configured for this target but not
# built (scripts/windows): what is not in 3.0's API, or warns there, fails.
if(TOLLABY_WX30_CONFIG)
  execute_process(COMMAND ${TOLLABY_WX30_CONFIG} --cxxflags
                  OUTPUT_VARIABLE wx30_flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE wx30_config_failed)
  if(wx30_config_failed)
    message(FATAL_ERROR "${TOLLABY_WX30_CONFIG} --cxxflags failed")
  endif()
  separate_arguments(wx30_flags UNIX_COMMAND "${wx30_flags}")
  # The toolkit's headers are not ours to keep warning-free.
  list(TRANSFORM wx30_flags REPLACE "^-I" "-isystem" OUTPUT_VARIABLE wx30_cxx_flags)
  add_test(NAME windows.wx30.compiles
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only -Wall -Wextra -Werror
                   ${wx30_cxx_flags} -I${PROJECT_SOURCE_DIR}/src -isystem${gtest_SOURCE_DIR}/include
                   ${PROJECT_SOURCE_DIR}/src/TollabyMain.cpp ${PROJECT_SOURCE_DIR}/src/TollabyApp.cpp
                   ${INPROCESS}/frame_tests.cpp
                   ${PROJECT_SOURCE_DIR}/bench/bare_wx_frame.cpp)
  # The resource script too. (3.0's wx.rc knows no DPI-aware manifest: it
  # gives the common controls' manifest alone.)
  list(FILTER wx30_flags INCLUDE REGEX "^-[ID]")
  add_test(NAME windows.wx30.resources
           COMMAND ${CMAKE_RC_COMPILER} ${wx30_flags} ${PROJECT_SOURCE_DIR}/src/resource.rc
                   -O coff -o ${CMAKE_CURRENT_BINARY_DIR}/resource-wx30.res)
endif()

# The downloads say what is linked into the program, and their bill of
# materials says what they are.
add_test(NAME windows.notices
         COMMAND /usr/bin/python3 ${PACKAGING}/check_notices.py ${PROJECT_BINARY_DIR})
set_tests_properties(windows.notices PROPERTIES
                     ENVIRONMENT "NODE_PATH=${TOLLABY_NODE_MODULES}")

# Nothing of the machine or the day in the toolkit or the program; the
# 32-bit build, which ships, builds its image libraries again to show it.
set(rebuilt_images)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(rebuilt_images ${MINGW_HOST})
endif()
add_test(NAME windows.toolkit
         COMMAND /usr/bin/python3 ${PACKAGING}/check_toolkit.py
                 ${TOLLABY_WX_PREFIX} $<TARGET_FILE:tollaby> ${rebuilt_images})
set_tests_properties(windows.toolkit PROPERTIES TIMEOUT 900)

# The same sources make the same downloads in another directory (unsigned).
add_test(NAME windows.reproducible
         COMMAND /usr/bin/python3 ${PACKAGING}/reproducible.py
                 ${PROJECT_BINARY_DIR} tollaby.exe "package/*.zip" "package/*.msi"
                 "package/*.cdx.json")
set_tests_properties(windows.reproducible PROPERTIES TIMEOUT 1200)

# The downloads: the zip and the installer, installed, upgraded and removed
# with wine64's msiexec on a Wine prefix of their own, made fresh each run.
set(install_prefix ${CMAKE_CURRENT_BINARY_DIR}/wineprefix-install)
set(install_env
    "WINEPREFIX=${install_prefix}" "TOLLABY_ZIP=${TOLLABY_ZIP}" "TOLLABY_MSI=${TOLLABY_MSI}"
    "TOLLABY_OLD_MSI=${TOLLABY_OLD_MSI}" "TOLLABY_MSI_ARCH=${TOLLABY_MSI_ARCH}"
    "TOLLABY_VERSION=${PROJECT_VERSION}")
if(RUN_GUI)
  list(APPEND install_env "WINREADER=$<TARGET_FILE:winreader>")
endif()
add_test(NAME windows.install.fresh_prefix
         COMMAND ${CMAKE_COMMAND} -E rm -rf ${install_prefix} ${install_prefix}.lock)
set_tests_properties(windows.install.fresh_prefix PROPERTIES FIXTURES_SETUP install_prefix)
foreach(group Zip Installer Signing)
  string(TOLOWER ${group} name)
  add_test(NAME windows.install.${name}
           COMMAND ${WITH_XVFB} ${HARNESS}/with-wine
                   /usr/bin/python3 -W ignore::DeprecationWarning
                   ${PACKAGING}/windows_install.py ${group})
  set_tests_properties(windows.install.${name} PROPERTIES
                       TIMEOUT 600
                       FIXTURES_REQUIRED install_prefix
                       RESOURCE_LOCK wine
                       ENVIRONMENT "${install_env}")
endforeach()

if(RUN_GUI)
  # wine64 with its preloader: a start whose heap the kernel has placed on
  # Windows' shared user data page still runs.
  add_test(NAME windows.wine.preloader
           COMMAND ${WITH_XVFB} ${HARNESS}/with-wine ${HARNESS}/heap-over-user-data)
  set_tests_properties(windows.wine.preloader PROPERTIES
                       TIMEOUT 300 RESOURCE_LOCK wine ENVIRONMENT "${WINE_ENV}")
  set(e2e_env "TOLLABY_EXE=$<TARGET_FILE:tollaby>" "WINREADER=$<TARGET_FILE:winreader>")
  set(e2e_timeout 300)
elseif(TOLLABY_WINE32_ROOT AND TOLLABY_WINREADER)
  # The 32-bit program, translated: some seconds to start, then quick.
  get_filename_component(reader_dir ${TOLLABY_WINREADER} DIRECTORY)
  set(e2e_env "TOLLABY_EXE=$<TARGET_FILE:tollaby>" "WINREADER=${TOLLABY_WINREADER}"
      "WINE=${HARNESS}/wine32" "TOLLABY_WINE32_ROOT=${TOLLABY_WINE32_ROOT}"
      "TOLLABY_WINE32_BIND=${PROJECT_BINARY_DIR}:${reader_dir}")
  set(e2e_timeout 900)
else()
  return()
endif()

math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
set(windows_e2e_tests)
foreach(group ${e2e_groups})
  string(TOLOWER ${group} name)
  add_test(NAME windows.e2e.${name}
           COMMAND ${WITH_XVFB} ${HARNESS}/with-wine
                   /usr/bin/python3 -W ignore::DeprecationWarning
                   ${E2E}/e2e_tests.py ${group})
  list(APPEND windows_e2e_tests windows.e2e.${name})
endforeach()
set_tests_properties(${windows_e2e_tests} PROPERTIES
                     TIMEOUT ${e2e_timeout}
                     ENVIRONMENT "${WINE_ENV};${e2e_env};TOLLABY_BITS=${bits}")

# One Wine prefix, one program under it at a time.
set_tests_properties(${frame_tests} ${windows_e2e_tests} PROPERTIES RESOURCE_LOCK wine)
