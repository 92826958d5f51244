// The shared library is made of the folder libraries; this unit only anchors the target.
