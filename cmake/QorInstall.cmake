# QorInstall.cmake
# What `cmake --install` puts under its prefix: each deliverable's shared library with its
# version links in lib/, its plain-function headers in include/qor/ and a pkg-config file in
# lib/pkgconfig/; the programs in bin/; the files they read at run time in share/. Installed
# files find one another relative to their own folder ($ORIGIN), so a prefix can move.

set(QOR_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/qorLibrary.pc.in)

# qor_install_library(<target> DESCRIPTION <text> HEADERS <header>...)
function(qor_install_library name)
    cmake_parse_arguments(arg "" "DESCRIPTION" "HEADERS" ${ARGN})
    set_target_properties(${name} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${name} LIBRARY DESTINATION lib)
    install(FILES ${arg_HEADERS} DESTINATION include/qor)
    set(QOR_PC_NAME ${name})
    set(QOR_PC_DESCRIPTION ${arg_DESCRIPTION})
    configure_file(${QOR_PC_TEMPLATE} ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION lib/pkgconfig)
endfunction()

# The headers the plain-function headers include.
install(FILES include/qorExport.h include/qorTypes.h DESTINATION include/qor)

set(QOR_DELIVERABLES
    "qorUtilities|the base utility library: the qorUT_ functions|qorUtilities/qorutilities.h"
    "qorCMM|the colour-management module over Little CMS 2|platform/qorCMM/qorCMM.h"
    "qorColor|the colour library: the qorColor_ functions|qorColor/qorColor.h"
    "qorRapport|the repeat library: the qorRapp_ functions|qorRapport/qorRapport.h"
    "qorPDF|the PDF library: PDF, AI, PostScript and EPS pages in bands|qorPDF/qorPDF.h"
    "qorRipEngine|the RIP engine: job descriptions composed into pages|qorRipEngine/qorRipEngine.h"
    "qornet|the network and registration library|platform/qorNet/qorNet.h")
# The PDF library runs its PostScript helper from its own folder.
if(TARGET qorPDFps)
    set_target_properties(qorPDFps PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS qorPDFps RUNTIME DESTINATION lib)
endif()

foreach(row IN LISTS QOR_DELIVERABLES)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 target)
    list(GET fields 1 description)
    list(GET fields 2 header)
    if(TARGET ${target})
        qor_install_library(${target} DESCRIPTION "${description}"
            HEADERS ${PROJECT_SOURCE_DIR}/${header})
    endif()
endforeach()

# The measurement application: the program, the pictures, chart and tables it reads from
# share/qormatch, its desktop entry with its icon, and its link types.
if(TARGET qorMatch)
    set_target_properties(qorMatch PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS qorMatch RUNTIME DESTINATION bin)
    set(app ${PROJECT_SOURCE_DIR}/qorMatch/app)
    install(FILES
        ${app}/resources/ColorCheckerCalculator.csv
        ${app}/resources/LinkIcon_480px.gif
        ${app}/resources/RGBReprofileChart750_v3_SpectroPAD.tdef
        ${app}/resources/Spectrum380-730.png
        ${app}/resources/WarningIcon.tiff
        ${app}/resources/caution.tif
        ${app}/resources/exact-family.png
        ${app}/resources/i1-Pro.png
        ${app}/resources/qorMatchIcon.tiff
        ${app}/resources/spectropad.png
        DESTINATION share/qormatch)
    # The chart jobs' text font.
    if(EXISTS /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf)
        install(FILES /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
            DESTINATION share/qormatch)
    endif()
    install(FILES ${app}/qorMatch.desktop DESTINATION share/applications)
    install(FILES ${app}/qormatch-mime.xml DESTINATION share/mime/packages RENAME qormatch.xml)
    # The icon the desktop entry names, as PNG, made from the application's own icon.
    find_program(QOR_VIPS_PROGRAM vips REQUIRED)
    set(icon ${PROJECT_BINARY_DIR}/share/icons/qorMatch.png)
    add_custom_command(OUTPUT ${icon}
        COMMAND ${QOR_VIPS_PROGRAM} copy ${app}/resources/qorMatchIcon.tiff ${icon}
        DEPENDS ${app}/resources/qorMatchIcon.tiff
        COMMENT "Making the application's PNG icon")
    add_custom_target(qorMatchIcon ALL DEPENDS ${icon})
    install(FILES ${icon} DESTINATION share/icons/hicolor/64x64/apps)
endif()
