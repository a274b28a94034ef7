"""Stand-in for the host's live statistics module; tests bind `Tidewell.Live_Graph` to a
recording fake from `support`."""


class LiveGraph:
    def __init__(self, *args):
        raise RuntimeError("test placeholder LiveGraph; bind support.RecordingGraphModule")
