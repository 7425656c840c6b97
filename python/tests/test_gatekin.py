"""The installed Python package: values both ways, failures and refusals, the
methods by name and by keyword, and sign-ins on each data source of the run
(under gatekin_with_data_sources), from many threads at once."""

import concurrent.futures
import datetime
import decimal
import inspect
import os

import pytest

import gatekin

SOURCES = os.environ.get("GATEKIN_TEST_SOURCES", "").split()


def test_loads_the_installed_library():
    # The library of the package's own installation, found beside it.
    prefix = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(gatekin.__file__))))
    assert os.path.realpath(gatekin._lib._name).startswith(os.path.realpath(prefix) + os.sep)
    assert gatekin.__version__.count(".") == 2
    names = [m.name for m in gatekin.methods()]
    assert len(names) == 18 and names[0] == "GetAccessLevel"
    assert list(inspect.signature(gatekin.Validate.AddUser).parameters)[-3:] == [
        "UsersName", "AccessLevel", "UsersPassword"]


@pytest.mark.parametrize("method,args,want", [
    ("PasswordLength", ("abc", 5), "N"),
    ("PasswordLength", ("abcdef", decimal.Decimal("5.0")), "Y"),
    ("PasswordLength", ("abcdef", 5.5), "Y"),         # 5.5 rounds to 6: still long enough
    ("PasswordLength", ("abcde", 5.5), "N"),
    ("PasswordLength", (None, 5), "Y"),
    ("passwordlength", ("abc", True), "Y"),           # True is -1
    ("CheckPassword", ("a", "b"), 1),
    ("CheckPassword", (None, "b"), None),
    ("checkNameinPass", ("J\u00f6rg", "xj\u00d6rgx"), "N"),
    ("checkNameinPass", ("\U0001F511ab", "\U0001F511ab"), "N"),
    ("checkCharRep", ("aabbcc", 1, 3), "Y"),
])
def test_answers(method, args, want):
    assert gatekin.call(method, *args) == want


def test_written_argument_lands_in_ref():
    count = gatekin.Ref()
    assert gatekin.Validate().CheckCategories("Tr0ub4dor&3", count) is gatekin.EMPTY
    assert count.value == 4


@pytest.mark.parametrize("method,args,refused,number,part", [
    ("checkCharRep", (None, 1, 3), False, 94, "Invalid use of Null"),
    ("checkCharRep", ("aa", 40000, 3), False, 6, "Overflow"),
    ("NoSuchMethod", (), True, 438, "NoSuchMethod"),
    ("PasswordLength", ("abc",), True, 450, "takes 2, got 1"),
    ("PasswordLength", ("a\udc80b", 5), True, 5, "argument 1 (UsersPassword)"),
])
def test_failures(method, args, refused, number, part):
    with pytest.raises(gatekin.Error) as e:
        gatekin.call(method, *args)
    assert isinstance(e.value, gatekin.Refused) == refused
    assert e.value.number == number and part in e.value.description


@pytest.mark.parametrize("value,error", [
    (object(), TypeError),
    (decimal.Decimal("1.00001"), ValueError),
])
def test_values_python_cannot_pass(value, error):
    with pytest.raises(error):
        gatekin.call("PasswordLength", "abc", value)


def test_parameters_by_keyword():
    v = gatekin.Validate()
    assert v.PasswordLength(MinLength=5, UsersPassword="abcdef") == "Y"
    with pytest.raises(TypeError):
        v.PasswordLength("abc")
    with pytest.raises(TypeError):
        v.PasswordLength("abc", 5, Minlength=5)


# ---- on the data sources ----------------------------------------------------

def _login(name):
    key = name.upper()
    return {k: os.environ[f"GATEKIN_TEST_{key}_{k[1:]}"] for k in ("sDSN", "sUID", "sPWD")}


@pytest.fixture(params=SOURCES)
def source(request):
    return request.param, _login(request.param)


USER = dict(sTable="Users", colUsersName="UserName")


def _add(v, login, name, level, password):
    return v.AddUser(**login, **USER, colAccessLevel="Level", colUsersPassword="Password",
                     UsersName=name, AccessLevel=level, UsersPassword=password)


def _level(v, login, name, password, table="Users"):
    return v.GetAccessLevel(**login, sTable=table, colUsersName="UserName",
                            colUsersPassword="Password", colAccessLevel="Level",
                            UsersName=name, UsersPassword=password)


def test_sources_were_given():
    assert SOURCES == ["sqlite", "postgresql", "mariadb"]


def test_sign_in(source):
    name, login = source
    v = gatekin.Validate()
    user = f"py-{name}"
    assert _add(v, login, user, "5", "Py-pw-1") == "Y"
    assert _level(v, login, user, "Py-pw-1") == "5"
    assert _level(v, login, user, "py-pw-1") == "InValid"
    # Not yet valid: a new user has no expiry.
    ok = dict(**login, **USER, colUsersPassword="Password", UsersName=user, UsersPassword="Py-pw-1",
              DBType=None)
    assert v.CheckPasswordOK(**{**ok, "DBType": "Other"}) == "N"
    assert v.PasswordExpiry(**login, **USER, colUsersPassword="Password", UsersName=user,
                            ExpiryDays=30.0) == "Y"
    assert v.CheckPasswordOK(**{**ok, "DBType": "Other"}) == "Y"
    # A date in, through UpdatePasswordEtc's ResetExpiry: yesterday has expired.
    yesterday = datetime.date.today() - datetime.timedelta(days=1)
    assert v.UpdatePasswordEtc(**login, **USER, colUsersPassword="Password", UsersName=user,
                               NewPassword="Py-pw-2", OldPassword="Py-pw-1", ResetRetry=3,
                               ResetGrace=2, ResetExpiry=yesterday) == "Y"
    assert v.CheckPasswordOK(**{**ok, "UsersPassword": "Py-pw-2", "DBType": "Other"}) == "N"
    assert v.CheckRetryCounter(**login, **USER, UsersName=user) == "2"


def test_password_with_nul_is_refused_not_cut(source):
    name, login = source
    v = gatekin.Validate()
    user = f"nul-{name}"
    assert _add(v, login, user, "1", "Nul-pw") == "Y"
    with pytest.raises(gatekin.Error) as e:
        _level(v, login, user, "Nul-pw\0anything")
    assert e.value.number == -2147217913 and not isinstance(e.value, gatekin.Refused)


def test_data_source_failure_carries_sqlstate(source):
    name, login = source
    want = {"sqlite": "HY000", "postgresql": "42P01", "mariadb": "42S02"}[name]
    with pytest.raises(gatekin.Error) as e:
        _level(gatekin.Validate(), login, "x", "y", table="NoSuchTable")
    assert (e.value.number, e.value.sqlstate) == (-2147217865, want)
    if login["sPWD"]:
        assert login["sPWD"] not in e.value.description


def test_many_threads(source):
    name, login = source
    v = gatekin.Validate()
    user = f"threads-{name}"
    assert _add(v, login, user, "9", "Thr-pw") == "Y"

    def one(i):
        right = i % 2 == 0
        got = _level(v, login, user, "Thr-pw" if right else f"wrong-{i}")
        try:
            gatekin.call(f"Missing{i}")
            refusal = None
        except gatekin.Refused as e:
            refusal = e.description
        return got == ("9" if right else "InValid") and refusal is not None and f"Missing{i}" in refusal

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        assert all(pool.map(one, range(200)))
