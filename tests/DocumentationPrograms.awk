# Writes every program of the Markdown files into the folder `dir`: a program
# is a ```cpp block whose first line is "// example: <name>.cpp". Every
# ```cpp block must be one, so that none escapes the build; fails on a block
# without that line, on a name used twice (across all the files given) and
# on an unclosed block.
/^```cpp[ \t]*$/ { inside = 1; first = 1; out = ""; next }
inside && /^```[ \t]*$/ {
    inside = 0
    if (out != "") close(out)
    out = ""
    next
}
inside {
    if (first) {
        first = 0
        if ($0 ~ /^\/\/ example: [A-Za-z0-9_-]+\.cpp[ \t]*$/) {
            name = $3
            if (name in seen) {
                print FILENAME ": the program name " name " is used twice" > "/dev/stderr"
                failed = 1
                exit 1
            }
            seen[name] = 1
            out = dir "/" name
        } else {
            print FILENAME ":" FNR ": a ```cpp block does not begin with \"// example: <name>.cpp\"" > "/dev/stderr"
            failed = 1
            exit 1
        }
    }
    if (out != "") print > out
}
END {
    if (failed) exit 1
    if (inside) {
        print FILENAME ": a ```cpp block is not closed" > "/dev/stderr"
        exit 1
    }
}
