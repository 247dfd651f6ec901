# Run by cpack in place of its own install step, which would first build every target of the
# tree, tests included: the package needs only what the install rules name, already built
# (scripts/package.sh builds the target qvext_package_files first). The files go into cpack's
# staging folder as DESTDIR puts them, so the install rules leave the MIME and desktop caches
# to the system's own triggers.
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  message(FATAL_ERROR "no staging folder: run this through cpack")
endif()
set(ENV{DESTDIR} "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(CMAKE_INSTALL_PREFIX "${CPACK_PACKAGING_INSTALL_PREFIX}")
include("${CPACK_QVEXT_BUILD_DIR}/cmake_install.cmake")

# Stripped as dh_strip strips, of the compiler's notes too; the build tree keeps the symbols.
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  if(file MATCHES "/(bin|libexec)/")
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note
                            "$ENV{DESTDIR}${file}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "strip failed on ${file}")
    endif()
  endif()
endforeach()
