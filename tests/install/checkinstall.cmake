# Installs the build into a fresh prefix, as a release engineer would with cmake --install, and
# checks what lands there: the updater, both tools, the update server's systemd unit (naming
# the installed server, with its own user, only the right to bind low ports, a reload and its
# hardening), its system user and catalogue directory, the documentation and the HAProxy
# example, which haproxy must accept. Then makes the Debian package with cpack and checks that
# it carries the same.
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
set(publisher_files lib/sysusers.d/vorn-update-server.conf
                    lib/tmpfiles.d/vorn-update-server.conf
                    lib/systemd/system/vorn-update-server.service
                    share/doc/vorn-publisher/README.md
                    share/doc/vorn-publisher/copyright
                    share/doc/vorn-publisher/examples/haproxy.cfg)
foreach(file ${publisher_files})
    if(NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "${file} is not installed")
    endif()
endforeach()

# The unit's lines that the server's powers and its reload depend on.
function(check_unit unit_file bindir)
    file(READ "${unit_file}" unit)
    foreach(line "ExecStart=${bindir}/vorn-update-server "
                 "ExecReload=/bin/kill -HUP $MAINPID\n"
                 "User=vorn-update\n"
                 "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
                 "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
                 "NoNewPrivileges=true\n"
                 "ProtectSystem=strict\n"
                 "SystemCallFilter=@system-service\n")
        string(FIND "${unit}" "${line}" found)
        if(found EQUAL -1)
            message(FATAL_ERROR "the unit ${unit_file} lacks \"${line}\":\n${unit}")
        endif()
    endforeach()
endfunction()
check_unit("${PREFIX}/lib/systemd/system/vorn-update-server.service" "${PREFIX}/bin")

file(READ "${PREFIX}/lib/sysusers.d/vorn-update-server.conf" users)
if(NOT users MATCHES "\nu vorn-update ")
    message(FATAL_ERROR "sysusers.d does not create vorn-update:\n${users}")
endif()
file(READ "${PREFIX}/lib/tmpfiles.d/vorn-update-server.conf" directories)
if(NOT directories MATCHES "\nd /srv/vorn/catalogue 0755 root root ")
    message(FATAL_ERROR "tmpfiles.d does not create /srv/vorn/catalogue:\n${directories}")
endif()

find_program(HAPROXY haproxy PATHS /usr/sbin /usr/local/sbin)
if(HAPROXY)
    execute_process(COMMAND "${HAPROXY}" -c -f
                            "${PREFIX}/share/doc/vorn-publisher/examples/haproxy.cfg"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "haproxy -c refuses the HAProxy example:\n${output}")
    endif()
else()
    message(STATUS "haproxy is not installed: the HAProxy example is not checked")
endif()

# The hardening keeps its rating: systemd-analyze rates the unit as written, offline.
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
    execute_process(COMMAND "${SYSTEMD_ANALYZE}" security --offline=true --no-pager
                            "${PREFIX}/lib/systemd/system/vorn-update-server.service"
                    OUTPUT_VARIABLE rating ERROR_VARIABLE rating)
    if(NOT rating MATCHES "Overall exposure level for vorn-update-server.service: ([0-9.]+)")
        message(FATAL_ERROR "systemd-analyze security gives no rating:\n${rating}")
    endif()
    set(exposure "${CMAKE_MATCH_1}")
    if(exposure GREATER 2.0)
        message(FATAL_ERROR "systemd-analyze security rates the unit ${exposure}, above 2.0")
    endif()
    message(STATUS "systemd-analyze security rates the unit ${exposure}")
endif()
file(REMOVE_RECURSE "${PREFIX}")

# The Debian package of the publisher side, as README's "cpack -G DEB" makes it.
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
    message(STATUS "dpkg-deb is not installed: the Debian package is not checked")
    return()
endif()
set(package_dir "${PREFIX}-deb")
file(REMOVE_RECURSE "${package_dir}")
execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB -B "${package_dir}"
                        --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB packages "${package_dir}/vorn-publisher_*.deb")
list(LENGTH packages count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1)
    message(FATAL_ERROR "cpack -G DEB failed (${result}):\n${output}")
endif()
execute_process(COMMAND "${DPKG_DEB}" -c ${packages} OUTPUT_VARIABLE contents
                RESULT_VARIABLE result)
foreach(file bin/vorn-mkpackage bin/vorn-update-server ${publisher_files})
    string(FIND "${contents}" " ./usr/${file}\n" found)
    if(NOT result EQUAL 0 OR found EQUAL -1)
        message(FATAL_ERROR "the package lacks /usr/${file}:\n${contents}")
    endif()
endforeach()
execute_process(COMMAND "${DPKG_DEB}" -x ${packages} "${package_dir}/root" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x failed on ${packages}")
endif()
check_unit("${package_dir}/root/usr/lib/systemd/system/vorn-update-server.service" /usr/bin)
execute_process(COMMAND "${DPKG_DEB}" -I ${packages} postinst OUTPUT_VARIABLE postinst)
foreach(step "systemd-sysusers vorn-update-server.conf" "systemd-tmpfiles --create")
    string(FIND "${postinst}" "${step}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the package's postinst lacks \"${step}\":\n${postinst}")
    endif()
endforeach()
file(REMOVE_RECURSE "${package_dir}")
