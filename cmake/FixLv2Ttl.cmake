# Run after the framework writes the LV2 bundle's Turtle: mends what LV2's own schema rejects.
# Usage: cmake -DBUNDLE=path/Quillmor.lv2 -P FixLv2Ttl.cmake   (safe to run twice)
cmake_minimum_required(VERSION 3.22)

set(dsp "${BUNDLE}/dsp.ttl")
set(ui "${BUNDLE}/ui.ttl")

file(READ "${dsp}" text)
# doap:maintainer and doap:release belong to a doap:Project.
string(REPLACE "\ta lv2:InstrumentPlugin ;\n" "\ta lv2:InstrumentPlugin , doap:Project ;\n" text "${text}")
# No e-mail address: an empty <> would name the file itself.
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" text "${text}")
# The presets store the program number under this key: declare it.
string(FIND "${text}" "plug:Program\n\ta rdf:Property" declared)
if(declared EQUAL -1)
    string(APPEND text "\nplug:Program\n\ta rdf:Property ;\n\trdfs:label \"Program\" ;\n\trdfs:comment \"The factory program a preset selects.\" ;\n\trdfs:range xsd:int .\n")
endif()
# The framework writes a choice's scale points as normalised values (0, 1/15, ... 1), but the
# parameter's range, and the values it sends and takes, are in its own units (0 ... 15): write
# the i-th point of a parameter whose range starts at min as min + i.
set(fixed "")
set(rest "${text}")
while(TRUE)
    string(FIND "${rest}" "lv2:scalePoint [" at)
    if(at EQUAL -1)
        break()
    endif()
    string(SUBSTRING "${rest}" 0 ${at} head)
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(REGEX MATCHALL "lv2:minimum [-0-9]+ ;" mins "${head}")
    list(GET mins -1 minimum)
    string(REGEX REPLACE "lv2:minimum ([-0-9]+) ;" "\\1" minimum "${minimum}")
    string(FIND "${rest}" " .\n" end)
    string(SUBSTRING "${rest}" 0 ${end} points)
    string(SUBSTRING "${rest}" ${end} -1 rest)
    set(renumbered "")
    set(index 0)
    while(TRUE)
        string(FIND "${points}" "rdf:value " v)
        if(v EQUAL -1)
            break()
        endif()
        math(EXPR v "${v} + 10")
        string(SUBSTRING "${points}" 0 ${v} before)
        string(SUBSTRING "${points}" ${v} -1 points)
        string(FIND "${points}" " ;" stop)
        string(SUBSTRING "${points}" ${stop} -1 points)
        math(EXPR value "${minimum} + ${index}")
        string(APPEND renumbered "${before}${value}")
        math(EXPR index "${index} + 1")
    endwhile()
    string(APPEND fixed "${head}${renumbered}${points}")
endwhile()
set(text "${fixed}${rest}")
file(WRITE "${dsp}" "${text}")

file(READ "${ui}" text)
# noUserResize is a feature, not extension data; the options interface is extension data, not a feature.
string(REPLACE "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\topts:interface ,\n\t\tui:resize ;" text "${text}")
string(REPLACE "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:noUserResize ,\n\t\topts:options ;" text "${text}")
# The same list for a window the user may resize.
string(REPLACE "\t\tui:resize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:resize ,\n\t\topts:options ;" text "${text}")
file(WRITE "${ui}" "${text}")
