# SPDX-License-Identifier: MIT
# Runs every test file of the dr package, each in its own tclsh:
#   TCLLIBPATH=BUILD/lib tclsh all.tcl
package require tcltest 2.5
namespace import ::tcltest::*
configure -testdir [file dirname [file normalize [info script]]] {*}$argv
exit [runAllTests]
