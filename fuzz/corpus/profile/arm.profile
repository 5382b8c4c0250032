[Robot]
Name = arm6
[Joint.shoulder]
ID=1
File=shoulder.VXP      ; parameters
Offset=150 ; offset
[Joint.elbow]
ID=2
[Joint.wrist_2]
ID = 0
Offset=210
