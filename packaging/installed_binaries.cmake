# installed_binaries.cmake: included at install time by the strip rule of windows_deploy.cmake and
# the signing rule of onefile.cmake, which must change the program and the DLLs that this install
# wrote and nothing else: the prefix may hold other programs' files (a cross build's default
# prefix is /usr/local).
#
#   kestrune_installed_binaries(<variable>)
#
# sets <variable> to the .exe and .dll files that this install has written so far, as
# CMAKE_INSTALL_MANIFEST_FILES lists them (without DESTDIR, which is put in front here), each once.
# Left out: a symbolic link, and a file that lies outside DESTDIR and the prefix once the links in
# its path are resolved, so that no link leads a strip or a signature to a file outside the
# installed folder.

function(kestrune_installed_binaries out)
    file(REAL_PATH "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" prefix)
    set(binaries "")
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        set(file "$ENV{DESTDIR}${file}")
        string(TOLOWER "${file}" name)
        if(NOT name MATCHES "\\.(exe|dll)$" OR IS_SYMLINK "${file}" OR IS_DIRECTORY "${file}"
           OR NOT EXISTS "${file}")
            continue()
        endif()
        file(REAL_PATH "${file}" real)
        cmake_path(IS_PREFIX prefix "${real}" NORMALIZE inside)
        if(inside AND NOT real STREQUAL prefix)
            list(APPEND binaries "${real}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES binaries)
    set(${out} "${binaries}" PARENT_SCOPE)
endfunction()
