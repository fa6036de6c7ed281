# Installs the build into a fresh prefix, as a release engineer would with cmake --install, and
# checks what lands there: the updater, both tools, the update server's systemd unit (naming
# the installed server, with its own user and only the right to bind low ports), its system
# user and the HAProxy example.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P checkinstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(program vornupdater vorn-mkpackage vorn-update-server)
    if(NOT EXISTS "${PREFIX}/bin/${program}" OR IS_DIRECTORY "${PREFIX}/bin/${program}")
        message(FATAL_ERROR "bin/${program} is not installed")
    endif()
endforeach()
foreach(file lib/sysusers.d/vorn-update-server.conf
             share/doc/vorn-publisher/examples/haproxy.cfg)
    if(NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "${file} is not installed")
    endif()
endforeach()

file(READ "${PREFIX}/lib/systemd/system/vorn-update-server.service" unit)
foreach(line "ExecStart=${PREFIX}/bin/vorn-update-server "
             "User=vorn-update\n"
             "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
             "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
             "NoNewPrivileges=true\n")
    string(FIND "${unit}" "${line}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the unit lacks \"${line}\":\n${unit}")
    endif()
endforeach()
file(READ "${PREFIX}/lib/sysusers.d/vorn-update-server.conf" users)
if(NOT users MATCHES "\nu vorn-update ")
    message(FATAL_ERROR "sysusers.d does not create vorn-update:\n${users}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
