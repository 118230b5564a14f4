# The Debian packages: one per part the wizard offers, plus the common runtime every part needs.
# Installed under /usr: programs in bin/, our private libraries and components in lib/kelm/,
# found from both through $ORIGIN so that a package unpacked under a private root works there too.
set(KELM_PKG_LIBDIR lib/kelm)
set(KELM_PKG_VERSION ${PROJECT_VERSION})

set(kelm_part_components common remote local server agent i2o mv sc)
set(kelm_pkg_common kelm-common)
set(kelm_pkg_remote kelm-remote)
set(kelm_pkg_local kelm-local)
set(kelm_pkg_server kelm-server)
set(kelm_pkg_agent kelm-agent)
set(kelm_pkg_i2o kelm-i2o)
set(kelm_pkg_mv kelm-mv)
set(kelm_pkg_sc kelm-sc)

# What goes where; a target that is not built yet leaves its package without it.
set(kelm_programs_common kelmregsvr kelmreg kelmversion)
set(kelm_libraries_common kelmplat)
set(kelm_programs_remote kelm)
set(kelm_programs_server pellwick)
set(kelm_programs_agent halvorn)
set(kelm_libraries_i2o vantrel)
set(kelm_libraries_mv tirrow)
set(kelm_libraries_sc brask glimmora)

# The changelog, compressed as Debian keeps it (no name or time in the gzip header).
set(kelm_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
  OUTPUT_FILE ${kelm_changelog_gz} RESULT_VARIABLE kelm_gzip_result)
if(NOT kelm_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the packages' changelog")
endif()

foreach(comp ${kelm_part_components})
  set(pkg ${kelm_pkg_${comp}})
  foreach(t ${kelm_programs_${comp}})
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${KELM_PKG_LIBDIR}")
      install(TARGETS ${t} RUNTIME DESTINATION bin COMPONENT ${comp})
    endif()
  endforeach()
  foreach(t ${kelm_libraries_${comp}})
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${t} LIBRARY DESTINATION ${KELM_PKG_LIBDIR} COMPONENT ${comp}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  install(FILES packaging/copyright ${kelm_changelog_gz} DESTINATION share/doc/${pkg} COMPONENT ${comp}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
if(TARGET kelm)
  install(FILES packaging/kelm.desktop DESTINATION share/applications COMPONENT remote
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # The rebuild wizard's animation, found by the console in ../share/kelm beside its bin/.
  if(TARGET rebuild_avi)
    install(FILES ${CMAKE_BINARY_DIR}/bin/Rebuild.avi DESTINATION share/kelm COMPONENT remote
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endif()

# The services' units, with the text the programs' own -SvcInstall writes, for the machine.
add_executable(make_service_unit packaging/tools/make_service_unit.cpp)
kelm_target_defaults(make_service_unit)
target_link_libraries(make_service_unit PRIVATE kelmplat)
set(kelm_unit_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging/units)
set(kelm_units)
foreach(svc "agent;ZODUzAve;Velkari RAID message agent;halvorn;devices"
    "server;REDErUve;Velkari RAID message server;pellwick;network")
  list(GET svc 0 comp)
  list(GET svc 1 name)
  list(GET svc 2 display)
  list(GET svc 3 program)
  list(GET svc 4 sandbox)
  set(kelm_unit_${comp} ${name}.service)
  if(TARGET ${program})
    add_custom_command(OUTPUT ${kelm_unit_dir}/${name}.service
      COMMAND ${CMAKE_COMMAND} -E make_directory ${kelm_unit_dir}
      COMMAND make_service_unit ${name} ${display} /usr/bin/${program} ${sandbox} ${kelm_unit_dir}/${name}.service
      DEPENDS make_service_unit VERBATIM)
    list(APPEND kelm_units ${kelm_unit_dir}/${name}.service)
    # Debian keeps packaged units in /lib/systemd/system.
    install(FILES ${kelm_unit_dir}/${name}.service DESTINATION /lib/systemd/system COMPONENT ${comp}
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

# The manual pages, all from one source, compressed as Debian keeps them.
add_executable(make_manpages packaging/tools/make_manpages.cpp)
kelm_target_defaults(make_manpages)
set(kelm_man_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging/man)
set(kelm_man_source ${CMAKE_CURRENT_SOURCE_DIR}/packaging/manpages.txt)
set(kelm_man_pages halvorn pellwick kelm kelmsim kelmreg kelmregsvr kelmversion ostrel issetup)
set(kelm_man_files)
foreach(page ${kelm_man_pages})
  list(APPEND kelm_man_files ${kelm_man_dir}/${page}.1 ${kelm_man_dir}/${page}.1.gz)
endforeach()
set(kelm_man_gzip)
foreach(page ${kelm_man_pages})
  list(APPEND kelm_man_gzip COMMAND sh -c "gzip -9nc \"$0\" > \"$0.gz\"" ${kelm_man_dir}/${page}.1)
endforeach()
add_custom_command(OUTPUT ${kelm_man_files}
  COMMAND make_manpages ${kelm_man_source} ${kelm_man_dir} ${KELM_PKG_VERSION}
  ${kelm_man_gzip}
  DEPENDS make_manpages ${kelm_man_source} VERBATIM)
add_custom_target(kelm-package-files ALL DEPENDS ${kelm_man_files} ${kelm_units})
foreach(comp ${kelm_part_components})
  foreach(t ${kelm_programs_${comp}})
    if(TARGET ${t} AND t IN_LIST kelm_man_pages)
      install(FILES ${kelm_man_dir}/${t}.1.gz DESTINATION share/man/man1 COMPONENT ${comp}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
endforeach()

# What lintian says of a package and why it stands, one override file per package that needs one.
foreach(comp ${kelm_part_components})
  set(override ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian/${kelm_pkg_${comp}})
  if(EXISTS ${override})
    install(FILES ${override} DESTINATION share/lintian/overrides COMPONENT ${comp}
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

# Every package's maintainer scripts, from one template: what the package registers, which units
# it enables, what its purge removes.
set(kelm_agent_key "HKLM\\SOFTWARE\\Velkari Technology, Inc.")
set(kelm_script_units_agent ZODUzAve.service)
set(kelm_script_units_server REDErUve.service)
set(kelm_script_comserver_agent halvorn)
set(kelm_script_components_i2o libvantrel.so)
set(kelm_script_components_mv libtirrow.so)
set(kelm_script_components_sc libbrask.so)
set(kelm_script_account_agent /var/lib/kelm/halvorn.PWD)
set(kelm_script_keys_agent
  "${kelm_agent_key}\\Message Agent|${kelm_agent_key}\\Service\\ZODUzAve|HKLM\\SOFTWARE\\Velkari Technology Inc.\\halvorn")
set(kelm_script_keys_server "${kelm_agent_key}\\Message Server|${kelm_agent_key}\\Service\\REDErUve")
# Besides its state, the unit the program's own -SvcInstall (or -win98) writes in /etc.
set(kelm_script_paths_agent "/var/lib/kelm/halvorn.PWD /var/lib/kelm/halvorn.PWD.lock /var/lib/kelm/QUILLON.PW_ \
/var/log/kelm /etc/systemd/system/ZODUzAve.service")
set(kelm_script_paths_server "/etc/systemd/system/REDErUve.service")
set(kelm_script_paths_common "/var/lib/kelm /var/log/kelm /run/kelm /etc/kelm")
set(kelm_script_group_common kelm)
set(kelm_script_programs_agent halvorn)
set(kelm_script_programs_server pellwick)
set(kelm_script_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging/scripts)
foreach(comp ${kelm_part_components})
  set(KELM_PKG ${kelm_pkg_${comp}})
  set(KELM_UNITS "${kelm_script_units_${comp}}")
  set(KELM_COMPONENTS "${kelm_script_components_${comp}}")
  set(KELM_COMSERVER "${kelm_script_comserver_${comp}}")
  set(KELM_AGENT_UNIT ZODUzAve.service)
  set(KELM_ACCOUNT_FILE "${kelm_script_account_${comp}}")
  set(KELM_PURGE_KEYS "${kelm_script_keys_${comp}}")
  set(KELM_PURGE_PATHS "${kelm_script_paths_${comp}}")
  set(KELM_GROUP "${kelm_script_group_${comp}}")
  set(KELM_PROGRAMS "${kelm_script_programs_${comp}}")
  set(scripts)
  foreach(KELM_SCRIPT postinst prerm postrm)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/maintscript.in ${kelm_script_dir}/${comp}/${KELM_SCRIPT}
      @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND scripts ${kelm_script_dir}/${comp}/${KELM_SCRIPT})
  endforeach()
  string(TOUPPER ${comp} COMP)
  set(CPACK_DEBIAN_${COMP}_PACKAGE_CONTROL_EXTRA "${scripts}")
  set(CPACK_DEBIAN_${COMP}_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endforeach()

# The installer knows these scripts by heart: in a private root it runs no other.
set(kelm_known_scripts_text "// Made by packaging.cmake: the maintainer scripts of the packages built with this installer.\n")
foreach(comp ${kelm_part_components})
  foreach(script postinst prerm postrm)
    file(READ ${kelm_script_dir}/${comp}/${script} body)
    string(APPEND kelm_known_scripts_text
      "{\"${kelm_pkg_${comp}}\", \"${script}\", R\"kelmscript(${body})kelmscript\"},\n")
  endforeach()
endforeach()
file(WRITE ${kelm_script_dir}/maintainer_scripts.inc.new "${kelm_known_scripts_text}")
configure_file(${kelm_script_dir}/maintainer_scripts.inc.new ${kelm_script_dir}/maintainer_scripts.inc COPYONLY)
target_include_directories(kelmsetupcore PRIVATE ${kelm_script_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelm)
set(CPACK_PACKAGE_VENDOR "Velkari Technology, Inc.")
set(CPACK_PACKAGE_VERSION ${KELM_PKG_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${kelm_part_components})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelm developers <kelm@velkari.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velkari.example/kelm")
# The system libraries each package needs come from dpkg-shlibdeps; our own are in lib/kelm.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)

set(kelm_same "(= ${KELM_PKG_VERSION})")
set(kelm_desc_common "Velkari RAID management: common runtime
The platform library, the registry tool, the component registration tool and
the version tool that every part of the Velkari RAID management suite uses.")
set(kelm_desc_remote "Velkari RAID management: remote monitoring utility
The desktop console that shows every controller, array, disk, channel and
enclosure of the monitored hosts and sends the administrator's commands.")
set(kelm_desc_local "Velkari RAID management: local monitoring utility
Installs the desktop console (kelm-remote) to monitor the arrays of this host
through its own message agent.")
set(kelm_desc_server "Velkari RAID message server
Gathers the message agents of a network, gives each console one tree of all
of them and relays requests, replies and event notifications.")
set(kelm_desc_agent "Velkari RAID message agent
The service on every host with controllers: it loads the controller
components, serves their tree to consoles, keeps the user accounts and turns
controller events into log entries, system log messages and mail.")
set(kelm_desc_i2o "Velkari RAID management: Palindrex controller component
The component through which the message agent manages intelligent-I/O
Palindrex RAID cards.")
set(kelm_desc_mv "Velkari RAID management: Marovelt controller component
The component through which the message agent manages Marovelt IDE RAID
cards.")
set(kelm_desc_sc "Velkari RAID management: Sorventic controller component
The component and the serial access library through which the message agent
manages Sorventic RAID subsystems on a serial port.")
# kelm-common makes the system group kelm with adduser.
set(kelm_deps_common "adduser")
set(kelm_deps_remote "kelm-common ${kelm_same}")
set(kelm_deps_local "kelm-common ${kelm_same}, kelm-remote ${kelm_same}")
set(kelm_deps_server "kelm-common ${kelm_same}")
set(kelm_deps_agent "kelm-common ${kelm_same}")
set(kelm_deps_i2o "kelm-common ${kelm_same}, kelm-agent ${kelm_same}")
set(kelm_deps_mv "kelm-common ${kelm_same}, kelm-agent ${kelm_same}")
set(kelm_deps_sc "kelm-common ${kelm_same}, kelm-agent ${kelm_same}")

foreach(comp ${kelm_part_components})
  string(TOUPPER ${comp} COMP)
  set(CPACK_DEBIAN_${COMP}_PACKAGE_NAME ${kelm_pkg_${comp}})
  set(CPACK_COMPONENT_${COMP}_DESCRIPTION "${kelm_desc_${comp}}")
  if(kelm_deps_${comp})
    set(CPACK_DEBIAN_${COMP}_PACKAGE_DEPENDS "${kelm_deps_${comp}}")
  endif()
endforeach()
# kelm-local carries no program of its own: it brings the console and says what it is for.
set(CPACK_DEBIAN_LOCAL_PACKAGE_ARCHITECTURE all)
include(CPack)

# The medium: the packages in data2.cab beside Ostrel.exe and isSetup.exe, and the same three
# files on the floppy volumes DISK1 to DISK3. Tests make their own copy through the same script.
set(KELM_MEDIUM_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/packaging/make_medium.cmake CACHE INTERNAL "")
set(kelm_medium_targets ostrel issetup)
foreach(comp ${kelm_part_components})
  foreach(t ${kelm_programs_${comp}} ${kelm_libraries_${comp}})
    if(TARGET ${t})
      list(APPEND kelm_medium_targets ${t})
    endif()
  endforeach()
endforeach()
list(APPEND kelm_medium_targets kelm-package-files)
if(TARGET rebuild_avi)
  list(APPEND kelm_medium_targets rebuild_avi)
endif()
set(KELM_MEDIUM_TARGETS ${kelm_medium_targets} CACHE INTERNAL "")
set(KELM_MEDIUM_ARGS -DKELM_BUILD_DIR=${CMAKE_BINARY_DIR} -DKELM_CPACK=${CMAKE_CPACK_COMMAND}
  -DKELM_OSTREL=$<TARGET_FILE:ostrel> -DKELM_ISSETUP=$<TARGET_FILE:issetup>)
add_custom_target(kelm-medium
  COMMAND ${CMAKE_COMMAND} ${KELM_MEDIUM_ARGS} -DKELM_OUT=${CMAKE_BINARY_DIR}/medium -P ${KELM_MEDIUM_SCRIPT}
  DEPENDS ${kelm_medium_targets}
  COMMENT "Making the Debian packages and the installation medium in ${CMAKE_BINARY_DIR}/medium"
  VERBATIM)
