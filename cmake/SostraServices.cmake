# sostra_services_are_for_tests(<url> <out-var>): sets <out-var> to TRUE when a services address
# makes a test build, FALSE when it may be the maker's real services. The real ones are reached
# over https on a host of the internet; an address on this machine (127.x.x.x, localhost, ::1,
# 0.0.0.0) is a test's or a developer's server, as the update checker also decides, and one
# without https cannot be the product's. A test build must never pass for the product: its
# installer is named as a test build's (SostraInstaller.cmake).
function(sostra_services_are_for_tests url out_var)
    string(TOLOWER "${url}" url)
    set(host "")
    # Past any user name, up to the port, path, query or fragment; an IPv6 host keeps its brackets.
    if(url MATCHES "^https://([^/?#@]*@)?(\\[[^]/?#]*\\]|[^]/?#:[]*)")
        set(host "${CMAKE_MATCH_2}")
    endif()
    string(REGEX REPLACE "\\.$" "" host "${host}")
    if(host STREQUAL ""
       OR host MATCHES "(^|\\.)localhost$"
       OR host MATCHES "^127(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$"
       OR host MATCHES "^\\[(0*:)*:?0*1\\]$"
       OR host STREQUAL "0.0.0.0"
       OR host STREQUAL "[::]")
        set(${out_var} TRUE PARENT_SCOPE)
    else()
        set(${out_var} FALSE PARENT_SCOPE)
    endif()
endfunction()

# As a script, for the tests: cmake -DURL=<url> -P SostraServices.cmake prints "test" or "shipping".
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    sostra_services_are_for_tests("${URL}" for_tests)
    if(for_tests)
        message("test")
    else()
        message("shipping")
    endif()
endif()
