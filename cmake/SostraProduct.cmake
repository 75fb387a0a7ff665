# The plug-in: a JUCE shared-code library (also linked by the tests and tools) and the VST3 module.

set(SOSTRA_COMPANY "MALVEX")
set(SOSTRA_PRODUCT "Sostra")
# The companion plug-in: Sostra's MIDI with a stereo audio bus passed through, for the hosts that
# open no plug-in without audio (see SostraAudio below).
set(SOSTRA_AUDIO_PRODUCT "Sostra Audio")

# The maker's addresses are build configuration, compiled in.
set(SOSTRA_SERVICES_BASE_URL "https://api.malvex.com" CACHE STRING "Scheme and host of the update feed, usage endpoint and support endpoint")
set(SOSTRA_WEBSITE_URL "https://malvex.com" CACHE STRING "The maker's website")
set(SOSTRA_COMMUNITY_URL "https://discord.gg/malvex" CACHE STRING "The community chat's invite link")

# Services on this machine or without https make a test build, which never passes for the product.
include("${CMAKE_CURRENT_LIST_DIR}/SostraServices.cmake")
sostra_services_are_for_tests("${SOSTRA_SERVICES_BASE_URL}" SOSTRA_TEST_BUILD)

# The LV2 plug-in's identity, under the maker's website.
set(SOSTRA_LV2_URI "${SOSTRA_WEBSITE_URL}/plugins/sostra")

# JUCE writes the LV2 bundle's Turtle files with a helper that builds an instance of the plug-in.
# Ours is JUCE's own writer run with a home folder inside the build, so that instance never
# touches the settings of whoever builds.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_executable(juce_lv2_helper
        tools/lv2-manifest/Main.cpp
        "${SOSTRA_JUCE_DIR}/modules/juce_audio_plugin_client/LV2/juce_LV2ManifestHelper.cpp")
    set_source_files_properties("${SOSTRA_JUCE_DIR}/modules/juce_audio_plugin_client/LV2/juce_LV2ManifestHelper.cpp"
        PROPERTIES COMPILE_DEFINITIONS "main=juceLv2ManifestWriterMain")
    target_compile_definitions(juce_lv2_helper PRIVATE
        SOSTRA_LV2_MANIFEST_HOME="${CMAKE_CURRENT_BINARY_DIR}/lv2-manifest-home"
        # Read from the plug-in's own settings (declared below), so the two cannot disagree.
        JucePlugin_IsMidiEffect=$<BOOL:$<TARGET_PROPERTY:Sostra,JUCE_IS_MIDI_EFFECT>>)
    target_compile_features(juce_lv2_helper PRIVATE cxx_std_17)
    set_target_properties(juce_lv2_helper PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
    find_package(Threads REQUIRED)
    target_link_libraries(juce_lv2_helper PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
endif()

# LV2 is for Linux hosts; Windows hosts load the VST3.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(SOSTRA_FORMATS VST3 LV2)
    set(SOSTRA_NEEDS_CURL TRUE)
else()
    set(SOSTRA_FORMATS VST3)
    set(SOSTRA_NEEDS_CURL FALSE)
endif()

juce_add_plugin(Sostra
    PRODUCT_NAME "${SOSTRA_PRODUCT}"
    # What LV2 hosts show about the plug-in: one sentence, plain text (it is written into Turtle
    # and C string literals as it stands, so no double quotes or backslashes).
    DESCRIPTION "Keeps a note drawn to the end of a looping clip sounding across the loop point: the note-off a DAW sends at the loop end is held for 30 ms and, when the same note starts again inside that window, both are dropped, so the note sounds on instead of re-attacking."
    COMPANY_NAME "${SOSTRA_COMPANY}"
    VERSION "${SOSTRA_VERSION}"
    PLUGIN_MANUFACTURER_CODE Mlvx
    PLUGIN_CODE Sstr
    FORMATS ${SOSTRA_FORMATS}
    LV2URI "${SOSTRA_LV2_URI}"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT TRUE
    IS_MIDI_EFFECT TRUE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    NEEDS_CURL ${SOSTRA_NEEDS_CURL}
    VST3_CATEGORIES Instrument Tools
    VST3_AUTO_MANIFEST TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# Each module makes its own kind of instance (the shared code is linked by the companion module,
# the tests and the tools too).
target_sources(Sostra_VST3 PRIVATE plugin/SostraEntry.cpp)
if(TARGET Sostra_LV2)
    target_sources(Sostra_LV2 PRIVATE plugin/SostraEntry.cpp)
endif()

# The Windows module ships stripped, its debug information kept in a file of its own beside the
# build's outputs (SostraInstaller.cmake). MinGW writes none in Release; line tables and function
# names are what a crash report needs to be symbolised, and they do not change the code made.
if(MINGW)
    target_compile_options(Sostra PRIVATE $<$<CONFIG:Release,MinSizeRel>:-g1>)
endif()

# The VST3 SDK's module-info writer starts at wmain, which MinGW reaches only when told to.
if(MINGW AND TARGET juce_vst3_helper)
    target_link_options(juce_vst3_helper PRIVATE -municode)
endif()

target_sources(Sostra PRIVATE
    plugin/TavreloProcessor.cpp
    plugin/TavreloEngine.cpp
    plugin/NoteMask.cpp
    plugin/ServiceAddress.cpp
    plugin/SostraKit.cpp
    plugin/StateTextChecks.cpp
    help/SostraHelpDialog.cpp
    editor/TavreloEditor.cpp
    editor/TavreloEditorIconLinks.cpp
    editor/TavreloEditorLookAndFeels.cpp
    editor/RendererChoice.cpp)

target_include_directories(Sostra PUBLIC
    "${CMAKE_CURRENT_SOURCE_DIR}/plugin"
    "${CMAKE_CURRENT_SOURCE_DIR}/editor"
    "${CMAKE_CURRENT_SOURCE_DIR}/help")

target_compile_definitions(Sostra PUBLIC
    # Given here as well: Debian's JUCE puts the product name in its place before JUCE's own
    # generated header can name the address.
    JucePlugin_LV2URI="${SOSTRA_LV2_URI}"
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=$<BOOL:${SOSTRA_NEEDS_CURL}>
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0)

# Room in the LV2 MIDI ports (an event takes 24 bytes there; JUCE keeps 8 KiB for its own
# messages): the input holds every note of every channel once, and the output all that may pass
# through plus a note-off for every note of every channel, the most one block can carry out.
if(TARGET Sostra_LV2)
    math(EXPR _lv2_in "2048 * 24 + 8192")
    math(EXPR _lv2_out "${_lv2_in} + 2048 * 24")
    target_compile_definitions(Sostra_LV2 PRIVATE
        JUCE_LV2_MIN_ATOM_INPUT_SIZE=${_lv2_in}
        JUCE_LV2_MIN_ATOM_OUTPUT_SIZE=${_lv2_out})
endif()

# The shared code holds the build's one compiled copy of JUCE, which the tests, the benchmarks and
# the tools link too (sostra_link_product): so it is compiled with what they need of it as well,
# JUCE's VST3 and LV2 hosting (for sostra-host) and its WAV writer. The plug-in never calls them;
# a build without the tools (the shipping Windows build) compiles no hosting at all, since MinGW's
# linker keeps most of it even with section garbage collection.
if(SOSTRA_BUILD_TOOLS)
    set(_sostra_hosting 1)
else()
    set(_sostra_hosting 0)
endif()
target_compile_definitions(Sostra PUBLIC
    JUCE_PLUGINHOST_VST3=${_sostra_hosting}
    JUCE_PLUGINHOST_LV2=$<AND:$<BOOL:${_sostra_hosting}>,$<TARGET_EXISTS:Sostra_LV2>>
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0)

target_link_libraries(Sostra
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The maker's kit, compiled here with the JUCE it is built on (and so with the settings above and
# the options below). Linked PRIVATE, like JUCE's modules: whatever links the shared code takes
# the kit's code from it instead of compiling the kit again.
add_subdirectory(kit)
target_link_libraries(Sostra PRIVATE malvex_kit)

# Sostra Audio: Ableton Live opens no VST3 without audio buses, and Cakewalk sets up a MIDI
# plug-in only as a synth with audio. This module is the same processor, parameter, editor, kit
# and settings with one stereo input and output whose audio passes through untouched, under its
# own name and plug-in code (and so its own VST3 class id): a project saved with one never loads
# the other. It is an instrument, so those hosts put it on a MIDI track and route its MIDI output
# to the synth's track. VST3 only: LV2 hosts take MIDI plug-ins as they are.
juce_add_plugin(SostraAudio
    PRODUCT_NAME "${SOSTRA_AUDIO_PRODUCT}"
    DESCRIPTION "Sostra with a stereo audio bus that passes audio through untouched, for hosts that open no plug-in without audio: it holds the note-off a DAW sends at a looping clip's end for 30 ms and drops it with the restart, so the note sounds on."
    COMPANY_NAME "${SOSTRA_COMPANY}"
    VERSION "${SOSTRA_VERSION}"
    PLUGIN_MANUFACTURER_CODE Mlvx
    PLUGIN_CODE SstA
    FORMATS VST3
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT TRUE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    NEEDS_CURL ${SOSTRA_NEEDS_CURL}
    VST3_CATEGORIES Instrument Tools
    VST3_AUTO_MANIFEST TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# Its code is Sostra's shared code, compiled once for both: JUCE would otherwise give it a copy of
# every JUCE module of its own. So it drops the plug-in client module JUCE links (which brings the
# modules' sources) and links Sostra's shared code instead, for linking alone: that code's own
# JucePlugin_ identity would clash with this module's. It takes everything else Sostra's code is
# compiled with (JUCE's settings, the modules present), which JUCE hands on to the VST3 wrapper.
# Its own code is its entry point.
# (CMake before 3.26 takes a target's own LINK_ONLY for its usage requirements too, so the link
# is named in the link interface only, which is all a static library's link is.)
set_property(TARGET SostraAudio PROPERTY LINK_LIBRARIES juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
set_property(TARGET SostraAudio PROPERTY INTERFACE_LINK_LIBRARIES "$<LINK_ONLY:Sostra>")
target_sources(SostraAudio PRIVATE plugin/SostraAudioEntry.cpp)
target_include_directories(SostraAudio PRIVATE $<TARGET_PROPERTY:Sostra,INCLUDE_DIRECTORIES>)
target_compile_definitions(SostraAudio PRIVATE
    $<FILTER:$<TARGET_PROPERTY:Sostra,COMPILE_DEFINITIONS>,EXCLUDE,^JucePlugin_|^JUCE_SHARED_CODE|^JUCE_USER_DEFINED_RC_FILE>)

# The modules keep only the code they reach. The shared code carries what the tests and tools need
# of JUCE too (hosting, the WAV writer): each function and datum is compiled into a section of its
# own, and the linker drops from a module every section that nothing it exports reaches.
set(_sostra_module_targets Sostra_VST3 SostraAudio_VST3)
if(TARGET Sostra_LV2)
    list(APPEND _sostra_module_targets Sostra_LV2)
endif()
if(MSVC)
    target_compile_options(Sostra PRIVATE /Gy /Gw)
else()
    target_compile_options(Sostra PRIVATE -ffunction-sections -fdata-sections)
endif()
foreach(_module IN LISTS _sostra_module_targets)
    if(MINGW)
        target_compile_options(${_module} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-g1>)
    endif()
    if(MSVC)
        target_compile_options(${_module} PRIVATE /Gy /Gw)
        target_link_options(${_module} PRIVATE /OPT:REF /OPT:ICF)
    else()
        target_compile_options(${_module} PRIVATE -ffunction-sections -fdata-sections)
        target_link_options(${_module} PRIVATE -Wl,--gc-sections)
    endif()

    # An ELF module exports every symbol that is not hidden: the C libraries of JUCE's LV2
    # hosting mark theirs for export, and template instances of the standard library are
    # exported wherever they are made. A host that loads plug-ins with RTLD_GLOBAL would bind
    # its own lilv or sord to the module's copies. The module exports its entry points alone,
    # and so the linker keeps no more than they reach. lld links it: GNU ld keeps a section of
    # merged strings whole once any of them is used, and so kept the hosting's own strings
    # (300 KB of LV2's Turtle) that no code left in the module reads.
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        # Both VST3 modules export the same entry points.
        string(REGEX REPLACE "^SostraAudio_" "Sostra_" _exports_of "${_module}")
        set(_exports "${CMAKE_CURRENT_LIST_DIR}/${_exports_of}.exports")
        target_link_options(${_module} PRIVATE "-Wl,--version-script=${_exports}" -fuse-ld=lld)
        set_property(TARGET ${_module} APPEND PROPERTY LINK_DEPENDS "${_exports}")
    endif()
endforeach()

# sostra_link_product(<target>): a program on the product's shared code (and so on its JUCE), which
# sees its headers and settings the way the plug-in's own wrappers do.
function(sostra_link_product target)
    target_link_libraries(${target} PRIVATE Sostra)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Sostra,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Sostra,COMPILE_DEFINITIONS>)
endfunction()

# Each module's version resource. JUCE writes one from the product settings; ours also fills in
# the fixed product version, so the generated file includes this one instead.
#   sostra_version_resource(<shared code target> <product name> <file name>)
function(sostra_version_resource target product file)
    set(SOSTRA_MODULE_PRODUCT "${product}")
    configure_file("${PROJECT_SOURCE_DIR}/windows/Sostra.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/windows/${file}" @ONLY)
    if(NOT WIN32)
        return()
    endif()
    if(MINGW)
        # windres hands the definition through a shell of its own, which eats one level of quotes.
        target_compile_definitions(${target} PRIVATE "JUCE_USER_DEFINED_RC_FILE=\\\"${file}\\\"")
    else()
        target_compile_definitions(${target} PRIVATE "JUCE_USER_DEFINED_RC_FILE=\"${file}\"")
    endif()
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/windows")
    # The resource compiler names no file it included, so a changed version resource would not
    # rebuild the module's resources without this.
    if(TARGET ${target}_rc_lib)
        get_target_property(generated ${target} JUCE_GENERATED_SOURCES_DIRECTORY)
        set_property(SOURCE "${generated}/${target}_resources.rc" APPEND PROPERTY
            OBJECT_DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/windows/${file}")
    endif()
endfunction()
sostra_version_resource(Sostra "${SOSTRA_PRODUCT}" Sostra.rc)
sostra_version_resource(SostraAudio "${SOSTRA_AUDIO_PRODUCT}" SostraAudio.rc)
if(SOSTRA_TEST_BUILD)
    set(SOSTRA_SERVICES_FOR_TESTS 1)
else()
    set(SOSTRA_SERVICES_FOR_TESTS 0)
endif()
# Services on this machine over plain http (the test presets') are served by each test run on a
# port of its own choosing (ServiceAddress); no other build reads a port from its environment.
set(SOSTRA_SERVICES_LOOPBACK_ORIGIN "")
if(SOSTRA_SERVICES_BASE_URL MATCHES "^(http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\]))(:[0-9]+)?/?$")
    set(SOSTRA_SERVICES_LOOPBACK_ORIGIN "${CMAKE_MATCH_1}")
endif()
configure_file(plugin/SostraBuildConfig.h.in "${CMAKE_CURRENT_BINARY_DIR}/generated/SostraBuildConfig.h" @ONLY)
target_include_directories(Sostra PUBLIC "${CMAKE_CURRENT_BINARY_DIR}/generated")

if((SOSTRA_SANITIZE OR SOSTRA_SANITIZE_THREAD) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang keeps the sanitizer runtime out of shared objects; the sanitized host provides it.
    target_link_options(Sostra_VST3 PRIVATE -Wl,-z,undefs)
    target_link_options(SostraAudio_VST3 PRIVATE -Wl,-z,undefs)

    if(TARGET Sostra_LV2)
        target_link_options(Sostra_LV2 PRIVATE -Wl,-z,undefs)
    endif()
endif()

# sostra_strip_on_install(<component> <folder>...): strips every shared object under each folder
# once the component is installed, as Debian's own tools strip shared libraries, keeping the
# symbols a host needs. The bundles are installed as folders, which neither `cmake --install` nor
# CPack strips; the build folder's bundles keep their debug information. A folder may name
# install-time variables (\$ENV{DESTDIR}, \${CMAKE_INSTALL_PREFIX}). A folder without a module is an
# error: a rule that strips nothing would let unstripped modules through unnoticed.
function(sostra_strip_on_install component)
    set(folders "")
    foreach(folder IN LISTS ARGN)
        string(APPEND folders " \"${folder}\"")
    endforeach()
    install(CODE "
        foreach(folder IN ITEMS ${folders})
            file(GLOB_RECURSE modules \"\${folder}/*.so\")
            if(NOT modules)
                message(FATAL_ERROR \"no module to strip in \${folder}\")
            endif()
            foreach(module IN LISTS modules)
                message(STATUS \"Stripping: \${module}\")
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${module}\"
                                RESULT_VARIABLE failed)
                if(failed)
                    message(FATAL_ERROR \"could not strip \${module}\")
                endif()
            endforeach()
        endforeach()"
        COMPONENT ${component})
endfunction()

# The built bundles (generator expressions: the folder depends on the configuration).
get_target_property(SOSTRA_VST3_BUNDLE Sostra_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(SOSTRA_AUDIO_VST3_BUNDLE SostraAudio_VST3 JUCE_PLUGIN_ARTEFACT_FILE)

set(SOSTRA_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where `cmake --install` puts Sostra.vst3 and Sostra Audio.vst3")
set(_sostra_user_bundles "")
foreach(_bundle IN ITEMS "${SOSTRA_VST3_BUNDLE}" "${SOSTRA_AUDIO_VST3_BUNDLE}")
    install(DIRECTORY "${_bundle}" DESTINATION "${SOSTRA_VST3_INSTALL_DIR}" USE_SOURCE_PERMISSIONS COMPONENT user)
    get_filename_component(_sostra_vst3_name "${_bundle}" NAME)
    list(APPEND _sostra_user_bundles "\$ENV{DESTDIR}${SOSTRA_VST3_INSTALL_DIR}/${_sostra_vst3_name}")
endforeach()

if(TARGET Sostra_LV2)
    get_target_property(SOSTRA_LV2_BUNDLE Sostra_LV2 LIBRARY_OUTPUT_DIRECTORY)
    set(SOSTRA_LV2_INSTALL_DIR "$ENV{HOME}/.lv2" CACHE PATH "Where `cmake --install` puts Sostra.lv2")
    install(DIRECTORY "${SOSTRA_LV2_BUNDLE}" DESTINATION "${SOSTRA_LV2_INSTALL_DIR}" USE_SOURCE_PERMISSIONS COMPONENT user)
    get_filename_component(_sostra_lv2_name "${SOSTRA_LV2_BUNDLE}" NAME)
    list(APPEND _sostra_user_bundles "\$ENV{DESTDIR}${SOSTRA_LV2_INSTALL_DIR}/${_sostra_lv2_name}")
endif()

# Only the bundles just installed: the user's plug-in folders hold other makers' plug-ins too.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    sostra_strip_on_install(user ${_sostra_user_bundles})
endif()
