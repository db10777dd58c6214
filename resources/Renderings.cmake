# The one list of renderings, resources/renderings, for the build: DORVAK_ICON_SIZES,
# DORVAK_WINDOWS_ICON_SIZES_ALSO and DORVAK_PICTURE_SCALES, each a CMake list.
set(DORVAK_RENDERINGS ${CMAKE_CURRENT_LIST_DIR}/renderings)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DORVAK_RENDERINGS})
file(STRINGS ${DORVAK_RENDERINGS} listed REGEX "^[a-z]")
foreach(line IN LISTS listed)
    string(REGEX MATCHALL "[^ ]+" words "${line}")
    list(POP_FRONT words name)
    string(MAKE_C_IDENTIFIER "DORVAK_${name}" variable)
    string(TOUPPER ${variable} variable)
    set(${variable} ${words})
endforeach()

# The file name's suffix of a picture's rendering at scale: NAME.png at 1, NAME@2x.png at 2.
function(dorvak_rendering_suffix scale out)
    if(scale STREQUAL "1")
        set(${out} "" PARENT_SCOPE)
    else()
        set(${out} "@${scale}x" PARENT_SCOPE)
    endif()
endfunction()

# Embeds the icon and every picture at each of their renderings into target, as :/icon/ and
# :/pictures/ of resources.qrc, and gives the target and its users the lists in RenderingList.h.
function(dorvak_embed_renderings target)
    set(folder ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    set(files)
    foreach(size IN LISTS DORVAK_ICON_SIZES)
        list(APPEND files icon/MAINICON-${size}.png)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/svg/*.svg)
    list(REMOVE_ITEM sources ${folder}/svg/MAINICON.svg)
    foreach(source IN LISTS sources)
        get_filename_component(name ${source} NAME_WE)
        foreach(scale IN LISTS DORVAK_PICTURE_SCALES)
            dorvak_rendering_suffix(${scale} suffix)
            list(APPEND files pictures/${name}${suffix}.png)
        endforeach()
    endforeach()
    set(scales)
    foreach(scale IN LISTS DORVAK_PICTURE_SCALES)
        dorvak_rendering_suffix(${scale} suffix)
        list(APPEND scales "{${scale}, \"${suffix}\"}")
    endforeach()

    set(entries "")
    foreach(file IN LISTS files)
        if(NOT EXISTS ${folder}/${file})
            message(FATAL_ERROR "${folder}/${file} is missing: resources/render-pictures makes it")
        endif()
        string(APPEND entries "    <file alias=\"${file}\">${folder}/${file}</file>\n")
    endforeach()
    # The name gives the resource's initialiser its name: Q_INIT_RESOURCE(resources).
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/resources.qrc @ONLY CONTENT
         "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n@entries@  </qresource>\n</RCC>\n")
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/resources.qrc)

    list(JOIN DORVAK_ICON_SIZES ", " icon_sizes)
    list(JOIN scales ", " scales)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/RenderingList.h @ONLY CONTENT
         "// Made by CMake from resources/renderings: the lists are edited there.\n#pragma once\n\n#define DORVAK_ICON_SIZES @icon_sizes@\n#define DORVAK_PICTURE_SCALES @scales@\n")
endfunction()
