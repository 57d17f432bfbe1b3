# Writes the host's native-messaging manifests: one for the Chromium-family
# browsers, which admit extensions by origin, and one for Firefox, which
# admits add-ons by ID. Included both while configuring and from the install
# script, so it uses nothing that only a project has.

set(TAVRIN_MANIFEST_TEMPLATES "${CMAKE_CURRENT_LIST_DIR}/../packaging/manifests")

# Stops on values that browsers would refuse or that would break the JSON
# text the manifests are made of.
function(tavrin_check_manifest_values host_name host_path chromium_ids firefox_id)
  if(NOT host_name MATCHES "^[a-z0-9_]+(\\.[a-z0-9_]+)*$")
    message(FATAL_ERROR "Host name \"${host_name}\": browsers accept only lower-case "
      "letters, digits and \"_\" in dot-separated parts")
  endif()
  if(host_path STREQUAL "" OR host_path MATCHES "[\"\\\\\n\r\t]")
    message(FATAL_ERROR "Host path \"${host_path}\" cannot be written in a manifest")
  endif()
  foreach(id IN LISTS chromium_ids)
    string(LENGTH "${id}" length)
    if(NOT id MATCHES "^[a-p]+$" OR NOT length EQUAL 32)
      message(FATAL_ERROR "Chromium extension ID \"${id}\" is not 32 letters from a to p")
    endif()
  endforeach()
  if(NOT firefox_id STREQUAL "" AND NOT firefox_id MATCHES "^([A-Za-z0-9._-]*@[A-Za-z0-9._-]+|{[0-9A-Fa-f-]+})$")
    message(FATAL_ERROR "Firefox add-on ID \"${firefox_id}\" is neither name@domain nor {GUID}")
  endif()
endfunction()

# Writes <dir>/chromium/<host_name>.json and <dir>/firefox/<host_name>.json.
function(tavrin_write_manifests dir host_name host_path chromium_ids firefox_id)
  tavrin_check_manifest_values("${host_name}" "${host_path}" "${chromium_ids}" "${firefox_id}")
  set(manifest_host_name "${host_name}")
  set(manifest_description "Tavrin Sign Host")
  set(manifest_host_path "${host_path}")
  set(origins "")
  foreach(id IN LISTS chromium_ids)
    list(APPEND origins "\"chrome-extension://${id}/\"")
  endforeach()
  list(JOIN origins ", " manifest_origins)
  set(manifest_extensions "")
  if(NOT firefox_id STREQUAL "")
    set(manifest_extensions "\"${firefox_id}\"")
  endif()
  configure_file("${TAVRIN_MANIFEST_TEMPLATES}/chromium.json.in" "${dir}/chromium/${host_name}.json" @ONLY)
  configure_file("${TAVRIN_MANIFEST_TEMPLATES}/firefox.json.in" "${dir}/firefox/${host_name}.json" @ONLY)
endfunction()
