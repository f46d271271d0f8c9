# SPDX-License-Identifier: MIT
# Shared by the test files of the dr package: where the machines are, a child
# tclsh for what only standard error shows, and an exit status that tells.
package require tcltest 2.5
namespace import ::tcltest::*

set ::here [file dirname [file normalize [info script]]]
# Scratch files and folders of the tests go where the suite says (TMPDIR),
# not into the folder the test runs in.
if {[info exists ::env(TMPDIR)] && [file isdirectory $::env(TMPDIR)]} {
    configure -tmpdir $::env(TMPDIR)
}
set ::source_file [file join [file dirname [file dirname $::here]] drpkg drpkgtcl.cc]

proc machine {name} {
    return [file join $::here machines $name.json]
}

# A child tclsh ends with the test that started it: the kernel kills it when
# its parent goes, as when the suite's time limit ends the test.  Without
# setpriv, a time limit of its own bounds it.
if {[auto_execok setpriv] ne ""} {
    set ::child_guard [list setpriv --pdeathsig KILL]
} else {
    set ::child_guard [list timeout -k 5 60]
}

# Runs script in a new tclsh with the environment changed as envs says (a
# value "" removes the variable; MORVANTIS_DEBUG is removed unless given);
# returns its standard output and standard error.  A script that fails makes
# the calling test fail.
proc child {envs script} {
    set envs [dict merge {MORVANTIS_DEBUG {}} $envs]
    set saved {}
    foreach {name value} $envs {
        if {[info exists ::env($name)]} {
            lappend saved $name $::env($name)
        } else {
            lappend saved $name {}
        }
        if {$value eq ""} {
            unset -nocomplain ::env($name)
        } else {
            set ::env($name) $value
        }
    }
    set f [file tempfile scriptfile child.tcl]
    puts $f $script
    close $f
    close [file tempfile errfile]
    try {
        set failed [catch {exec {*}$::child_guard [info nameofexecutable] $scriptfile \
                               2> $errfile} out]
        set f [open $errfile]
        set err [read $f]
        close $f
    } finally {
        file delete $scriptfile $errfile
        foreach {name value} $saved {
            if {$value eq ""} {
                unset -nocomplain ::env($name)
            } else {
                set ::env($name) $value
            }
        }
    }
    if {$failed} {
        error "child tclsh failed: $out\n$err"
    }
    return [list $out $err]
}

# The line that a message of the package's source names: the line of the
# first __LINE__ at or after the first line that matches the glob pattern.
proc source_line {pattern} {
    set f [open $::source_file]
    set n 0
    set found 0
    while {[gets $f line] >= 0} {
        incr n
        if {!$found && [string match $pattern $line]} {
            set found 1
        }
        if {$found && [string match *__LINE__* $line]} {
            close $f
            return $n
        }
    }
    close $f
    error "no message of $::source_file matches $pattern"
}

# The text as a regular expression that matches it literally.
proc re_quote {text} {
    regsub -all {[][\\.*+?(){}^$|]} $text {\\&}
}

# The first text (the attachment-point id) of every line of a drinfo result.
proc ap_ids {result} {
    set ids {}
    foreach line [split [string trimright $result \n] \n] {
        lappend ids [lindex $line 0]
    }
    return $ids
}

# Makes file the machine served from now on.
proc use_machine {file} {
    ::mvagent::machine $file
}

# Calls drdaq once in this process, for the tests that need a list.
proc have_list {} {
    if {![info exists ::listed]} {
        use_machine [machine dr]
        drdaq
        set ::listed 1
    }
}

# Serves the machine "dr" unless the caller named one.
if {![info exists ::env(MORVANTIS_MACHINE)]} {
    set ::env(MORVANTIS_MACHINE) [machine dr]
}

# Ends the file; tcltest itself always exits 0, so a failure is told by the
# exit status here.
proc finish {} {
    set failed $::tcltest::numTests(Failed)
    cleanupTests
    exit [expr {$failed > 0}]
}
