# The extraction as a plain awk script, for comparison with list-item:
#   LC_ALL=C awk -v kind=et -v grade=0 -f list-item.awk itemdata.txt > etcitem.txt
# kind is the two-letter kind code (we, ar, et, ac, qu), grade the grade
# filter (0 for every grade). Unlike list-item it also drops a carriage
# return at the very end of a file that lacks its last line feed.
BEGIN {
    ORS = "\r\n"
    n = split("n d c b a s", letters, " ")
    for (i = 1; i <= n; i++) code[letters[i]] = i
    current = 0
}
{
    sub(/\r$/, "")
    # The first grade key: "c", "r", "t" 8 on from the "c", "=" 12 on.
    if (match($0, /cr......t...=/)) {
        value = substr($0, RSTART + 13, 1)
        if (value in code) current = code[value]
    }
    if (length($0) < 12) { print ""; next }
    if (substr($0, 12, 2) != kind) next
    if (grade != 0 && current != grade) next
    text = substr($0, 12)
    close_at = index(text, "]")
    if (close_at) text = substr(text, 1, close_at)
    print text
}
