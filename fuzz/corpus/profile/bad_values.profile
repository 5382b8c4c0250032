[Joint.x y]
ID=4
[Joint.z]
ID=one ; x
File= ; none
Offset=high
