# SPDX-License-Identifier: MIT
# One pass over every path of the package that takes or frees memory, for a
# leak checker to watch: lists replaced and kept, chains with null texts,
# library failures.  Exits 1 when an answer is not the expected one.
set here [file dirname [file normalize [info script]]]
proc machine {name} {
    return [file join $::here machines $name.json]
}
set env(MORVANTIS_MACHINE) [machine dr]
package require dr

set failures 0
proc expect {script result} {
    set got [list [catch {uplevel #0 $script} m] $m]
    if {$got ne $result} {
        puts "$script: got {$got}, expected {$result}"
        incr ::failures
    }
}

expect {drinfo 3 CPU} {1 {cmddrinfo, cache not yet initialized}}
expect {drdaq} {0 {}}
expect {drdaq} {0 {}}
expect {llength [split [drinfo 3 CPU] \n]} {0 3}
expect {llength [drinfo 8 CPU]} {0 12}
expect {drinfo 7 [string repeat X 1000]} {0 {}}
expect {drmemunconfigureinfo SB3} {0 {{SB3: 4096 MB, no permanent memory}}}
expect {drmemunconfigureinfo SB9} {0 {}}
::mvagent::machine [machine getdata-fails]
expect {drinfo 3 CPU} {0 {}}
::mvagent::machine [machine daq-fails]
expect {drdaq} {1 {controller busy}}
expect {llength [drinfo 3 CPU]} {0 24}
exit [expr {$failures > 0}]
