"""Gatekin from Python: the methods of Validate through the library's C interface.

    import gatekin
    v = gatekin.Validate()
    v.PasswordLength("my secret", 8)                     # 'Y'
    level = v.GetAccessLevel(sDSN="Accounts", sUID="", sPWD="", sTable="Users",
                             colUsersName="UserName", colUsersPassword="Password",
                             colAccessLevel="Level", UsersName="alice",
                             UsersPassword=password)      # '7', or 'InValid'
    count = gatekin.Ref()
    v.CheckCategories("Tr0ub4dor&3", count)              # count.value == 4

Each method takes its parameters by position or by the names of the method
table, so that a call can name what it passes. Values: str is text, None is
Null, bool, int (16-bit if it fits, else 32-bit, else a float), float,
decimal.Decimal (currency, up to four fraction digits), datetime.date and
datetime.datetime (dates), and gatekin.EMPTY. A failure raises gatekin.Error
with number, description, sqlstate and native_code; a call refused before the
method ran (an unknown method, a wrong number of arguments, text that is not
UTF-8) raises its subclass gatekin.Refused. Calls from many threads run at
once: the library holds nothing between calls.
"""

import ctypes
import datetime
import decimal
import inspect
import os

from gatekin import _paths

__all__ = ["EMPTY", "Error", "Ref", "Refused", "Validate", "call", "methods", "__version__"]

_EMPTY, _NULL, _INT16, _INT32, _DOUBLE, _CURRENCY, _DATE, _TEXT, _BOOL = range(9)
_DAY_ZERO = datetime.datetime(1899, 12, 30)
_SCALE = 10000


class _Value(ctypes.Structure):
    # text as a plain pointer: a c_char_p would stop at a NUL inside the text.
    _fields_ = [("kind", ctypes.c_int32), ("integer", ctypes.c_int64),
                ("number", ctypes.c_double), ("text", ctypes.c_void_p),
                ("size", ctypes.c_size_t)]


class _Param(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("int16", ctypes.c_int32),
                ("written", ctypes.c_int32)]


class _Method(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("dispid", ctypes.c_int32),
                ("answers_failure", ctypes.c_int32), ("param_count", ctypes.c_size_t),
                ("params", ctypes.POINTER(_Param))]


class _Written(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("value", _Value)]


class _Answer(ctypes.Structure):
    _fields_ = [("number", ctypes.c_int32), ("refused", ctypes.c_int32),
                ("description", ctypes.c_char_p), ("sqlstate", ctypes.c_char * 6),
                ("native_code", ctypes.c_int32), ("result", _Value),
                ("written_count", ctypes.c_size_t), ("written", ctypes.POINTER(_Written)),
                ("storage_", ctypes.c_void_p)]


def _load():
    # The library of the same installation first, then the loader's search.
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.normpath(os.path.join(here, _paths.LIBRARY_FROM_PACKAGE))
    lib = ctypes.CDLL(beside if os.path.exists(beside) else _paths.LIBRARY_NAME)
    lib.gatekin_methods.argtypes = [ctypes.POINTER(ctypes.c_size_t)]
    lib.gatekin_methods.restype = ctypes.POINTER(_Method)
    lib.gatekin_call.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Value), ctypes.c_size_t,
                                 ctypes.POINTER(_Answer)]
    lib.gatekin_call.restype = ctypes.c_int32
    lib.gatekin_answer_free.argtypes = [ctypes.POINTER(_Answer)]
    lib.gatekin_answer_free.restype = None
    lib.gatekin_version.argtypes = []
    lib.gatekin_version.restype = ctypes.c_char_p
    return lib


_lib = _load()
__version__ = _lib.gatekin_version().decode()


class _EmptyType:
    """The Empty value: an argument left unset, and what some methods answer."""
    _instance = None

    def __new__(cls):
        if cls._instance is None:
            cls._instance = super().__new__(cls)
        return cls._instance

    def __repr__(self):
        return "gatekin.EMPTY"

    def __bool__(self):
        return False


EMPTY = _EmptyType()


class Ref:
    """An argument that the method may write: after the call, value holds what
    it wrote (CheckCategories's count)."""

    def __init__(self, value=EMPTY):
        self.value = value

    def __repr__(self):
        return f"gatekin.Ref({self.value!r})"


class Error(Exception):
    """A call that ended with a failure: its number and description, and the
    driver's SQLSTATE and native code for a failure of the data source."""

    def __init__(self, number, description, sqlstate="", native_code=0):
        super().__init__(f"{number}: {description}")
        self.number = number
        self.description = description
        self.sqlstate = sqlstate
        self.native_code = native_code


class Refused(Error):
    """A call refused before the method ran (438, 450, 5 or 6)."""


class Param:
    def __init__(self, p):
        self.name = p.name.decode()
        self.int16 = bool(p.int16)
        self.written = bool(p.written)

    def __repr__(self):
        return f"Param({self.name!r})"


class Method:
    """One row of the method table."""

    def __init__(self, m):
        self.name = m.name.decode()
        self.dispid = m.dispid
        self.answers_failure = bool(m.answers_failure)
        self.params = tuple(Param(m.params[i]) for i in range(m.param_count))

    def __repr__(self):
        return f"Method({self.name!r}, {', '.join(p.name for p in self.params)})"


def _read_table():
    count = ctypes.c_size_t()
    table = _lib.gatekin_methods(ctypes.byref(count))
    return tuple(Method(table[i]) for i in range(count.value))


_METHODS = _read_table()
_BY_NAME = {m.name.lower(): m for m in _METHODS}


def methods():
    """The method table: every method with its DISPID and parameters, in interface order."""
    return _METHODS


def _days(value):
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    span = value - _DAY_ZERO
    day = span.days
    fraction = (span.seconds + span.microseconds / 1e6) / 86400
    # Before day zero the whole part counts back and the fraction forward.
    return day + fraction if day >= 0 else day - fraction


def _from_days(days):
    day = int(days)  # towards zero: the whole part is the day, either side of day zero
    fraction = abs(days - day)
    return _DAY_ZERO + datetime.timedelta(days=day, seconds=round(fraction * 86400))


def _to_c(value, keep):
    """value as a C value; keep holds the buffers it points at."""
    if isinstance(value, Ref):
        value = value.value
    v = _Value()
    if value is EMPTY:
        v.kind = _EMPTY
    elif value is None:
        v.kind = _NULL
    elif isinstance(value, bool):
        v.kind, v.integer = _BOOL, int(value)
    elif isinstance(value, int):
        if -2**15 <= value < 2**15:
            v.kind, v.integer = _INT16, value
        elif -2**31 <= value < 2**31:
            v.kind, v.integer = _INT32, value
        else:
            v.kind, v.number = _DOUBLE, float(value)
    elif isinstance(value, float):
        v.kind, v.number = _DOUBLE, value
    elif isinstance(value, decimal.Decimal):
        scaled = value * _SCALE
        if scaled != scaled.to_integral_value() or not -2**63 <= scaled < 2**63:
            raise ValueError("currency has at most four fraction digits, within +-922337203685477.5807")
        v.kind, v.integer = _CURRENCY, int(scaled)
    elif isinstance(value, (datetime.date, datetime.datetime)):
        v.kind, v.number = _DATE, _days(value)
    elif isinstance(value, str):
        # A lone surrogate passes as the bytes it would be, which the library
        # refuses as text that is not UTF-8 instead of replacing it.
        data = value.encode("utf-8", "surrogatepass")
        buffer = ctypes.create_string_buffer(data, len(data))
        keep.append(buffer)
        v.kind, v.text, v.size = _TEXT, ctypes.addressof(buffer), len(data)
    else:
        raise TypeError(f"gatekin takes no {type(value).__name__} value")
    return v


def _from_c(v):
    kind = v.kind
    if kind == _EMPTY:
        return EMPTY
    if kind == _NULL:
        return None
    if kind in (_INT16, _INT32):
        return v.integer
    if kind == _DOUBLE:
        return v.number
    if kind == _CURRENCY:
        return decimal.Decimal(v.integer).scaleb(-4)
    if kind == _DATE:
        return _from_days(v.number)
    if kind == _TEXT:
        return ctypes.string_at(v.text, v.size).decode("utf-8") if v.size else ""
    if kind == _BOOL:
        return bool(v.integer)
    raise Error(51, f"Internal error: a value of kind {kind}")


def _invoke(name, args):
    keep = []
    values = (_Value * max(len(args), 1))(*[_to_c(a, keep) for a in args])
    answer = _Answer()
    _lib.gatekin_call(name.encode("utf-8", "surrogatepass"), values, len(args),
                      ctypes.byref(answer))
    try:
        if answer.number != 0:
            kind = Refused if answer.refused else Error
            raise kind(answer.number, answer.description.decode("utf-8", "replace"),
                       answer.sqlstate.decode("ascii", "replace"), answer.native_code)
        written = {answer.written[i].name.decode(): _from_c(answer.written[i].value)
                   for i in range(answer.written_count)}
        result = _from_c(answer.result)
    finally:
        _lib.gatekin_answer_free(ctypes.byref(answer))
    return result, written


def call(method, *args):
    """Calls a method late bound by name (any case) and returns its answer. A
    Ref argument receives what the method writes into it."""
    result, written = _invoke(method, args)
    found = _BY_NAME.get(method.lower())
    for param, arg in zip(found.params if found else (), args):
        if isinstance(arg, Ref) and param.name in written:
            arg.value = written[param.name]
    return result


def _bound_method(method):
    signature = inspect.Signature(
        [inspect.Parameter("self", inspect.Parameter.POSITIONAL_ONLY)] +
        [inspect.Parameter(p.name, inspect.Parameter.POSITIONAL_OR_KEYWORD) for p in method.params])

    def invoke(self, *args, **kwargs):
        bound = signature.bind(self, *args, **kwargs)
        return call(method.name, *list(bound.arguments.values())[1:])

    invoke.__name__ = invoke.__qualname__ = method.name
    invoke.__signature__ = signature
    invoke.__doc__ = f"{method.name}({', '.join(p.name for p in method.params)})"
    return invoke


class Validate:
    """The eighteen methods, each as the method table gives it. Holds nothing:
    one object may serve any number of threads."""


for _m in _METHODS:
    setattr(Validate, _m.name, _bound_method(_m))
del _m
