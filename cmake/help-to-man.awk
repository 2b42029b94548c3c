# Turns the text of `qelv --help` into the manual page qelv.1 (man(7) macros), so the
# page and the help never disagree. Variables: name (the command), version, summary
# (the one line of the NAME section).
#
# The help text's shape, which this relies on:
#   "usage: NAME ARGS"                    the synopsis (first line)
#   paragraphs at column 0                before the first heading: the description;
#                                         after it: a section of their own when they
#                                         open with "Label: " ("Exit status: ..."),
#                                         otherwise notes (the last section)
#   "Heading:" or "Heading (...):"        a group of options, the lines under it indented
#   "  -o, --output FILE   text"          an option (indented at most 8 columns), its
#                                         text continued on lines indented deeper
#   "[30]" right after the option's name  its default, kept beside the name

# Escapes for roff: backslashes first, then minus signs, then a leading control character.
function roff(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    sub(/^[.']/, "\\\\\\&&", text)
    return text
}

# "-o, --output FILE" -> bold option names, italic argument names.
function term(names,    parts, n, i, words, m, j, out, piece) {
    n = split(names, parts, /, /)
    out = ""
    for (i = 1; i <= n; ++i) {
        m = split(parts[i], words, / /)
        piece = "\\fB" roff(words[1]) "\\fR"
        for (j = 2; j <= m; ++j) piece = piece " \\fI" roff(words[j]) "\\fR"
        out = out (i > 1 ? ", " : "") piece
    }
    return out
}

function flush_paragraph() {
    if (paragraph == "") return
    if (seen_options) {
        # After the options: a labelled paragraph is a section; the others are kept
        # for the closing NOTES section.
        if (match(paragraph, /^[A-Z][a-z]+( [a-z]+)?: /)) {
            label = substr(paragraph, 1, RLENGTH - 2)
            print ".SH " toupper(label)
            print roff(substr(paragraph, RLENGTH + 1))
        } else {
            notes = notes (notes == "" ? "" : "\n.PP\n") roff(paragraph)
        }
        paragraph = ""
        return
    }
    if (described) {
        print ".PP"
    }
    described = 1
    print roff(paragraph)
    paragraph = ""
}

function flush_option() {
    if (option == "") return
    print ".TP"
    print option
    print roff(option_text)
    option = ""
    option_text = ""
}

BEGIN {
    print ".TH " toupper(name) " 1 \"\" \"" name " " version "\" \"User Commands\""
    print ".SH NAME"
    print name " \\- " roff(summary)
}

NR == 1 && /^usage: / {
    sub(/^usage: [^ ]+ */, "")
    print ".SH SYNOPSIS"
    print ".B " name
    print roff($0)
    print ".SH DESCRIPTION"
    next
}

# A blank line ends a paragraph or an option's text.
/^[ \t]*$/ { flush_paragraph(); flush_option(); next }

# A heading: a line at column 0 that ends in a colon.
/^[^ ].*:$/ {
    flush_paragraph(); flush_option()
    if (!seen_options) print ".SH OPTIONS"
    seen_options = 1
    heading = $0
    sub(/:$/, "", heading)
    print ".SS " roff(heading)
    in_group = 1
    next
}

# An option line inside a group.
in_group && /^ +-/ && match($0, /^ +/) && RLENGTH <= 8 {
    flush_option()
    line = substr($0, RLENGTH + 1)
    # The option and its arguments end where two spaces begin.
    if (match(line, /  +/)) {
        names = substr(line, 1, RSTART - 1)
        rest = substr(line, RSTART + RLENGTH)
    } else {
        names = line
        rest = ""
    }
    option = term(names)
    if (match(rest, /^\[[^]]*\] +/)) {
        default_value = substr(rest, 1, RLENGTH)
        sub(/ +$/, "", default_value)
        option = option " " roff(default_value)
        rest = substr(rest, RLENGTH + 1)
    }
    option_text = rest
    next
}

# The continuation of an option's text.
in_group && /^ / && option != "" {
    line = $0
    sub(/^ +/, "", line)
    option_text = option_text (option_text == "" ? "" : " ") line
    next
}

# Any other line at column 0: part of a paragraph, which also ends the option group.
{
    flush_option()
    in_group = 0
    line = $0
    sub(/^ +/, "", line)
    paragraph = paragraph (paragraph == "" ? "" : " ") line
}

END {
    flush_paragraph(); flush_option()
    if (notes != "") print ".SH NOTES\n" notes
}
