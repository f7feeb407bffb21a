"""Calls on the container's objects for a test's client of either transport:
`request(method, **params)` is the client's own."""


class RpcCalls:
    def create(self, progid):
        reply = self.request("create", progid=progid)
        if "error" in reply:
            raise AssertionError(reply["error"])
        return reply["result"]["object"]

    def call(self, obj, member, *args):
        reply = self.request("invoke", object=obj, member=member, kind="call", args=list(args))
        if "error" in reply:
            raise RuntimeError(reply["error"]["message"], reply["error"]["code"])
        return reply["result"]

    def error(self, obj, member, *args):
        """(code, message) of a call that must fail; None when it succeeded."""
        reply = self.request("invoke", object=obj, member=member, kind="call", args=list(args))
        return (reply["error"]["code"], reply["error"]["message"]) if "error" in reply else None
