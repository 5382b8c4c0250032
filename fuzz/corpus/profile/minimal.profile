[Joint.a]
ID=4
