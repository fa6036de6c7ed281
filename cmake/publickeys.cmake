# Checks, at configure time, the public keys that an updater is built with.

# vorn_check_public_keys(<variable>): the variable holds one or more base64 Ed25519 public keys
# separated by commas (more than one while a publisher moves to a new key). Fails configuring,
# naming the key and its place in the list, unless each is 44 characters ending in "=". 32 bytes
# in base64 are 43 characters and one "=", the last character carrying 4 bits. The updater also
# refuses, package by package, a key of this shape that is no point of the curve.
function(vorn_check_public_keys variable)
    # CMake would take a ";" for a list separator here and pass both halves, yet it breaks the
    # compiled-in text.
    if("${${variable}}" MATCHES ";")
        message(FATAL_ERROR "${variable} separates its keys with \";\": use commas: "
                            "${${variable}}")
    endif()
    string(REPLACE "," ";" keys "${${variable}}")
    set(position 0)
    foreach(key IN LISTS keys)
        math(EXPR position "${position} + 1")
        string(LENGTH "${key}" length)
        if(NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
            message(FATAL_ERROR "${variable}: key ${position} of the comma-separated list, "
                                "\"${key}\", is not the base64 text of an Ed25519 public key "
                                "(44 characters ending in \"=\", no blanks): ${${variable}}")
        endif()
    endforeach()
endfunction()
