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
file(WRITE "${dsp}" "${text}")

file(READ "${ui}" text)
# noUserResize is a feature, not extension data; the options interface is extension data, not a feature.
string(REPLACE "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\topts:interface ,\n\t\tui:resize ;" text "${text}")
string(REPLACE "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:noUserResize ,\n\t\topts:options ;" text "${text}")
# The same list for a window the user may resize.
string(REPLACE "\t\tui:resize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:resize ,\n\t\topts:options ;" text "${text}")
file(WRITE "${ui}" "${text}")
