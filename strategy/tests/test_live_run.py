"""One live run of Tidewell_Strategy against a scripted table: start-up, the betting loop
and the closing report, compared line by line and call by call."""

import contextlib
import datetime
import decimal
import os
import tempfile
import unittest
import unittest.mock

import support
from support import ScriptedTable, TableClosed

tw = support.import_tidewell()

CASINO, TABLE, CURRENCY, TO_ADDR, VERSION = "Casino X", "Roulette A", "EUR", "me@example.com", "v7"


class LiveRunCase(unittest.TestCase):
    def setUp(self):
        self.log = support.CallLog()
        self.clock = support.FakeTime(self.log)
        self.graphs = support.RecordingGraphModule(self.log)
        self.date = support.FakeDatetime()
        support.bind_for_test(self, tw, "Spinpilot", "test", "tk", "simpledialog",
                              time=self.clock, Live_Graph=self.graphs, datetime=self.date)

    def play(self, number, *, seed=(), spins=(), base_unit=1.0, initial_balance=100, goal=10,
             max_loss=50, table=TABLE, casino=CASINO, live_stats=False, chips=(0.5, 1, 5, 25),
             missed=(), **answers):
        """Plays one run; returns the console lines. A run that outlives its script ends
        with TableClosed, which the caller expects explicitly."""
        self.table = ScriptedTable(self.log, seed=seed, spins=spins, chips=chips,
                                   missed=missed, **answers)
        tw.Spinpilot = self.table
        with support.captured_stdout() as lines:
            try:
                result = tw.Tidewell_Strategy(casino, table, CURRENCY, base_unit, initial_balance,
                                              goal, max_loss, number, TO_ADDR, VERSION, live_stats)
            finally:
                self.lines = lines
        self.assertIsNone(result)
        return lines

    def tw_lines(self, prefix):
        return [line for line in self.lines if line.startswith(prefix)]

    def loop_calls(self):
        """Host calls made after start-up (which ends with the chip query)."""
        names = self.log.names()
        return names[names.index("get_base_units") + 1:]


class StartUpTest(LiveRunCase):
    def test_minimal_list_and_the_start_lines(self):
        lines = self.play(["Red"], goal=0)
        self.assertEqual(lines[:6], [
            "Loading ...",
            "Done!",
            "[TW] Params -> target=red, wait_n=0, dummy_every=0, dummy_type=None, "
            "increment_unit_raw=0.0, ultimate_watch_list=None",
            "[TW] Effective increment_unit=1.0 (base_unit=1.0)",
            "[TW] min_chip=0.5",
            "[TW] wait_n <= 0 \u2192 no waiting. Start betting immediately.",
        ])
        # A static target without waiting needs no history: no timing call at start-up.
        self.assertEqual(self.log.names()[:2], ["is_light", "get_base_units"])
        self.assertNotIn("[TW] Seed", "\n".join(lines))

    def test_a_line_reached_before_the_first_spin(self):
        cases = [
            # number, goal, max_loss, last line, outcome
            (["red", 0, 0, None, 0.5], 0, 50, "[TW] Exit: goal reached.", "Won"),
            (["red"], 10, 0, "[TW] Exit: max loss reached.", "Lost"),
        ]
        for number, goal, max_loss, last_line, outcome in cases:
            with self.subTest(last_line=last_line):
                self.log.clear()
                lines = self.play(number, initial_balance=100, goal=goal, max_loss=max_loss)
                self.assertEqual(lines[-1], last_line)
                # The loop made no host call of its own; the close followed.
                self.assertEqual(self.loop_calls(), ["format_time", "save_balance",
                                                     "save_balance", "save_data", "send_email"])
                self.assertEqual(self.log.of("save_balance"), [(([0],), {}), (([100.0],), {})])
                self.assertEqual(self.log.of("save_data")[0][0][0][7], outcome)

    def test_smallest_chip(self):
        cases = [
            # answer of get_base_units, min_chip line
            ([0, "1", 5, 1.0, -2], "[TW] min_chip=1.0"),
            ([], "[TW] min_chip=2.0"),
            (RuntimeError("no chips"), "[TW] min_chip=2.0"),
            (["abc", 1], "[TW] min_chip=2.0"),
            ([25, 0.1, 5], "[TW] min_chip=0.1"),
        ]
        for answer, line in cases:
            with self.subTest(answer=answer):
                self.log.clear()
                chips = answer if isinstance(answer, list) else ()
                table = ScriptedTable(self.log, chips=chips)
                if not isinstance(answer, list):
                    table.answer(get_base_units=answer)
                tw.Spinpilot = table
                with support.captured_stdout() as lines:
                    tw.Tidewell_Strategy(CASINO, TABLE, CURRENCY, 2, 100, 0, 50, ["red"],
                                         TO_ADDR, VERSION, False)
                self.assertIn(line, lines)

    def test_light_check_mutes_once_and_speaks_one_pair(self):
        self.play(["red"], goal=0, is_light=[True, True, True, False])
        names = self.log.names()
        head = names[:names.index("get_base_units")]
        self.assertEqual(head, ["is_light", "mute", "speak_message", "sleep", "speak_message",
                                "sleep", "is_light", "sleep", "is_light", "sleep", "is_light"])
        self.assertEqual(self.log.of("sleep")[0][0], (7.0,))
        self.assertEqual(self.log.of("mute"), [((CASINO, TABLE), {})])
        self.assertEqual(self.log.of("speak_message"), [((), {}), ((), {})])

    def test_seed_skips_unreadable_numbers_and_keeps_one_copy_of_the_last(self):
        reads = iter([5, "x", 0, 12, 7, 7, 3, 31, 9, 22, 14, 36, 2, 2])
        self.play(["red", 3], goal=0, result_check=lambda *a: next(reads))
        seeded = self.log.of("result_check")
        self.assertEqual([args[2] for args, _ in seeded], list(range(13, 0, -1)) + [1])
        self.assertEqual(self.tw_lines("[TW] Seed"),
                         ["[TW] Seed recent (up to 13): [5, 0, 12, 7, 7, 3, 31, 9, 22, 14, 36, 2]"])
        self.assertEqual(self.log.names()[:4], ["is_light", "bet_time_closed", "sleep", "can_I_bet"])

    def test_classic_seed_that_meets_or_misses_wait_n(self):
        seed = [1, 2, 0, 4, 6]  # red, black, zero, black, black: 3 losses of red
        self.play(["red", 3], seed=seed, goal=0)
        self.assertEqual(self.tw_lines("[TW] Initial")[0],
                         "[TW] Initial wait_loss_count from seed = 3 (wait_n=3)")
        self.assertIn("[TW] Seed history already meets wait_n -> start betting immediately "
                      "(no waiting dummies).", self.lines)
        self.log.clear()
        self.play(["red", 4], seed=seed, goal=0)
        self.assertIn("[TW] Initial wait_loss_count from seed = 3 (wait_n=4)", self.lines)
        self.assertIn("[TW] Starting in waiting_phase with above initial wait_loss_count.",
                      self.lines)

    def test_duplicate_watch_list_names(self):
        with self.assertRaises(TableClosed):
            self.play(["ultimate", ["red", "ftw_color", "red"], 3], spins=[0], goal=50)
        self.assertIn("[TW] Ultimate initial counts (subset): {'red': 0, 'ftw_color': 0}",
                      self.lines)
        self.assertIn("ultimate_counts={'red': 0, 'ftw_color': 0}", self.tw_lines("[TW] Spin")[0])

    def test_table_name_that_no_encoder_takes(self):
        table = "Roulette \udcff"
        self.play(["red"], table=table, goal=0)
        self.assertEqual(self.lines[-1], "[TW] Exit: goal reached.")
        # Handed to the host as the very object it gave.
        self.assertIs(self.log.of("is_light")[0][0][1], table)
        self.assertIs(self.log.of("send_email")[0][0][1], table)

    def test_the_record_date_is_what_strftime_gives(self):
        class OwnFormat(datetime.datetime):
            def strftime(self, fmt):
                return "asked for " + fmt

        today = lambda: datetime.datetime.now().strftime("%d/%m/%Y")
        cases = [
            # the bound datetime, what the record's date is
            (datetime.datetime, today),
            (OwnFormat, lambda: "asked for %d/%m/%Y"),
            (support.FakeDatetime("31/12/1999"), lambda: "31/12/1999"),
        ]
        for bound, expected in cases:
            with self.subTest(bound=bound):
                self.log.clear()
                tw.datetime = bound
                before = expected()
                self.play(["red"], goal=0)
                # Before or after the run: it may cross midnight.
                self.assertIn(self.log.of("save_data")[0][0][0][0], {before, expected()})

    def test_amounts_are_rounded_as_the_host_sees_them(self):
        # goal 10.005 and max_loss 2.675 are stored just above and just below the half.
        self.play(["red"], initial_balance=100, goal=10.005, max_loss=2.675, spins=[2, 4])
        record = self.log.of("save_data")[0][0][0]
        self.assertEqual(record[5], 10.01)
        self.assertEqual(self.log.of("send_email")[0][0][8], 10.01)
        # The loss line at 97.33 leaves room 1.67 for the second stake of 3.
        self.assertIn("[TW] Stake capped at the loss line: stake=1.5, room=1.67", self.lines)
        self.assertEqual(self.lines[-1], "[TW] Exit loop: no stake fits above the loss line.")


class BettingLoopTest(LiveRunCase):
    def test_progression_and_a_win_back_to_waiting(self):
        # Seed: red has lost its last 3 spins, so betting starts at once.
        self.play(["red", 3, 0, None, 0.5], seed=[1, 2, 4, 6], spins=[2, 4, 6, 1],
                  goal=2.5)
        self.assertEqual(self.tw_lines("[TW] New Tidewell stake="), [
            "[TW] New Tidewell stake=2.5 (increment_unit=0.5)",
            "[TW] New Tidewell stake=5.5 (increment_unit=0.5)",
            "[TW] New Tidewell stake=11.5 (increment_unit=0.5)",
        ])
        self.assertEqual(self.tw_lines("[TW] REAL bet WIN"), [
            "[TW] REAL bet WIN on red, stake=11.5, payout=23.0, new balance=102.5"])
        tail = self.lines[self.lines.index(
            "[TW] REAL bet WIN on red, stake=11.5, payout=23.0, new balance=102.5") + 1:]
        self.assertEqual(tail, [
            "[TW] WIN: resetting to waiting mode (wait_n>0).",
            "[TW] WAIT UPDATE: target=red, prev_wait_loss=0, new_wait_loss=0, r=1",
            "[TW] Exit loop: goal reached.",
        ])
        self.assertEqual(self.log.of("save_data")[0][0][0][6], 102.5)

    def test_one_spin_logged_in_full(self):
        self.play(["red", 0, 0, None, 1.0], spins=[17], base_unit=10.0, initial_balance=1000,
                  max_loss=10, chips=(1, 5, 10, 25))
        loop = self.lines[self.lines.index("[TW] wait_n <= 0 \u2192 no waiting. Start betting "
                                           "immediately.") + 1:]
        self.assertEqual(loop, [
            "[TW] Spin 1 | waiting_phase=False, will_place_real=True, wait_loss_count=0, "
            "dummy_wait_counter=0, stake=10.0, balance=1000.0, ultimate_selected=None, "
            "ultimate_counts=NA",
            "[TW] Placed REAL bet on red stake=10.0, new balance=990.0",
            "[TW] Result spin 1: r=17",
            "[TW] REAL bet LOSS on red, stake=10.0, balance=990.0",
            "[TW] New Tidewell stake=21.0 (increment_unit=1.0)",
            "[TW] Exit loop: max loss reached.",
        ])
        # The stake went on the table chip by chip, each click followed by its pause.
        self.assertEqual(self.loop_calls()[:7], [
            "can_I_bet", "find_best_combination", "click_at_base_unit", "click_on_red",
            "sleep", "bet_time_closed", "sleep"])

    def test_zero_on_a_french_table_returns_half(self):
        for table, expected in (
                ("French Roulette La Partage",
                 "[TW] REAL bet LOSS on red with 0 on French table, returned half stake=10.5, "
                 "balance=979.5"),
                ("Roulette A", "[TW] REAL bet LOSS on red, stake=21.0, balance=969.0")):
            with self.subTest(table=table):
                self.log.clear()
                # The French table's half back keeps the run above its line: it goes on
                # past the two scripted numbers.
                with contextlib.suppress(TableClosed):
                    self.play(["red", 0, 0, None, 1.0], spins=[17, 0], base_unit=10.0,
                              initial_balance=1000, max_loss=31, table=table)
                self.assertEqual(self.tw_lines("[TW] REAL bet LOSS")[1], expected)
                self.assertEqual(self.tw_lines("[TW] New Tidewell")[1],
                                 "[TW] New Tidewell stake=43.0 (increment_unit=1.0)")

    def test_six_line_dummy_every_third_waiting_spin(self):
        self.play(["red", 5, 3, "six_ds", 0], spins=[2, 4, 0], chips=(1.0,), max_loss=6)
        self.assertEqual(self.tw_lines("[TW] WAIT:"), [
            "[TW] WAIT: keep-alive dummy on black (UNDO called)",
            "[TW] WAIT: keep-alive dummy on black, dummy_wait_counter=1",
            "[TW] WAIT: keep-alive dummy on black (UNDO called)",
            "[TW] WAIT: keep-alive dummy on black, dummy_wait_counter=2",
            "[TW] WAIT: staying dummy placed on six_ds, stake=6.0, new balance=94.0",
        ])
        # Placed and settled in the same pass: the zero takes all six lines.
        i = self.lines.index("[TW] Result spin 3: r=0")
        self.assertEqual(self.lines[i + 1], "[TW] Settling staying dummy type=six_ds stake=6.0 "
                                            "-> payout=0.0")
        self.assertEqual([a[2] for a, _ in self.log.of("click_on_six")], [1, 3, 5, 7, 9, 11])
        self.assertEqual(self.lines[-1], "[TW] Exit loop: max loss reached.")

    def test_staying_dummy_on_black_pays_back(self):
        self.play(["red", 5, 1, "black", 0], spins=[2, 0, 0], chips=(1.0,), max_loss=1)
        self.assertEqual(self.tw_lines("[TW] Settling"), [
            "[TW] Settling staying dummy type=black stake=1.0 -> payout=2.0",
            "[TW] Settling staying dummy type=black stake=1.0 -> payout=0.0",
            "[TW] Settling staying dummy type=black stake=1.0 -> payout=0.0",
        ])
        self.assertIn("[TW] Balance after dummy payout: 101.0", self.lines)

    def test_keep_alive_counter_grows_without_a_dummy_type(self):
        with self.assertRaises(TableClosed):
            self.play(["red", 5, 2, "none", 0], spins=[2, 4, 6])
        # The fourth pass places its dummy before the table runs out of spins.
        self.assertEqual(self.tw_lines("[TW] WAIT: keep-alive dummy on black,"), [
            "[TW] WAIT: keep-alive dummy on black, dummy_wait_counter=1",
            "[TW] WAIT: keep-alive dummy on black, dummy_wait_counter=2",
            "[TW] WAIT: keep-alive dummy on black, dummy_wait_counter=3",
            "[TW] WAIT: keep-alive dummy on black, dummy_wait_counter=4",
        ])

    def test_static_wait_passes_over_zero(self):
        self.play(["even", 2, 0, None, 0], spins=[3, 0, 5, 2], goal=1)
        self.assertEqual(self.tw_lines("[TW] WAIT UPDATE")[:3], [
            "[TW] WAIT UPDATE: target=even, prev_wait_loss=0, new_wait_loss=1, r=3",
            "[TW] WAIT UPDATE: target=even, prev_wait_loss=1, new_wait_loss=1, r=0",
            "[TW] WAIT UPDATE: target=even, prev_wait_loss=1, new_wait_loss=2, r=5",
        ])
        i = self.lines.index("[TW] WAIT DONE: reached wait_n consecutive losses -> start real "
                             "betting.")
        self.assertTrue(self.lines[i + 1].startswith("[TW] Spin 4 | waiting_phase=False, "
                                                     "will_place_real=True"))
        self.assertEqual(self.lines[i + 2], "[TW] Placed REAL bet on even stake=1.0, new "
                                            "balance=99.0")

    def test_follow_the_winner_zero_rules(self):
        self.play(["ftw_color", 3, 0, None, 0], spins=[1, 0, 2, 4], goal=1)
        self.assertEqual(self.tw_lines("[TW] WAIT UPDATE")[:3], [
            "[TW] WAIT UPDATE: target=ftw_color, prev_wait_loss=0, new_wait_loss=1, r=1",
            "[TW] WAIT UPDATE: target=ftw_color, prev_wait_loss=1, new_wait_loss=2, r=0",
            # the zero before 2 gives no area, so this spin counts as a loss
            "[TW] WAIT UPDATE: target=ftw_color, prev_wait_loss=2, new_wait_loss=3, r=2",
        ])
        # The bet follows 2, the latest number that is not zero: black.
        self.assertIn("[TW] Placed REAL bet on black stake=1.0, new balance=99.0", self.lines)
        self.assertEqual(self.lines[-1], "[TW] Exit loop: goal reached.")

    def test_ultimate_candidates_ready_on_the_same_number(self):
        self.play(["ultimate", ["red", "ftw_parity"], 2, 0, None, 0], spins=[2, 11, 1],
                  goal=1)
        self.assertEqual(self.tw_lines("[TW] ULT"), [
            "[TW] ULT WAIT UPDATE: r=2, prev={'red': 0, 'ftw_parity': 0}, "
            "new={'red': 1, 'ftw_parity': 1}",
            "[TW] ULT WAIT UPDATE: r=11, prev={'red': 1, 'ftw_parity': 1}, "
            "new={'red': 2, 'ftw_parity': 2}",
            "[TW] ULT WAIT DONE: selected red -> start real betting.",
        ])
        self.assertIn("[TW] Placed REAL bet on red stake=1.0, new balance=99.0", self.lines)
        # After the win: recounted over the history, nothing ready, no update this pass.
        self.assertEqual(self.lines[-2:], [
            "[TW] WIN: Ultimate reset selection; no candidate ready -> waiting.",
            "[TW] Exit loop: goal reached.",
        ])

    def test_ultimate_rearms_at_once_when_a_candidate_is_ready(self):
        # low has lost 20, 22 and 19 when red wins on 19: it is ready straight away.
        self.play(["ultimate", ["red", "low"], 2, 0, None, 0], seed=[20, 22], spins=[19, 5],
                  goal=2)
        self.assertIn("[TW] Ultimate seed meets wait_n -> select red and start betting.",
                      self.lines)
        self.assertIn("[TW] WIN: Ultimate re-armed immediately -> selected low", self.lines)
        self.assertIn("[TW] Placed REAL bet on low stake=1.0, new balance=100.0", self.lines)
        self.assertNotIn("[TW] ULT WAIT UPDATE", "\n".join(self.lines))
        self.assertEqual(self.lines[-2:], [
            "[TW] WIN: Ultimate reset selection; no candidate ready -> waiting.",
            "[TW] Exit loop: goal reached.",
        ])

    def test_ultimate_without_waiting_plays_the_first_candidate(self):
        self.play(["ultimate", ["black", "red"], 0], spins=[2], goal=1)
        self.assertIn("[TW] Placed REAL bet on black stake=1.0, new balance=99.0", self.lines)
        self.assertEqual(self.lines[-1], "[TW] Exit loop: goal reached.")

    def test_missed_betting_window_still_reads_the_number(self):
        with self.assertRaises(TableClosed):
            self.play(["red", 3], spins=[2, 4], missed={1})
        # No spin line for the missed window of spin 1; the third pass found no spin left.
        self.assertEqual([l[:12] for l in self.tw_lines("[TW] Spin")],
                         ["[TW] Spin 2 ", "[TW] Spin 3 "])
        self.assertEqual(self.tw_lines("[TW] Result"), ["[TW] Result spin 1: r=2",
                                                        "[TW] Result spin 2: r=4"])
        self.assertEqual(self.tw_lines("[TW] WAIT UPDATE")[0],
                         "[TW] WAIT UPDATE: target=red, prev_wait_loss=0, new_wait_loss=1, r=2")

    def test_pass_without_a_number_pauses(self):
        # The table reports betting as closed but never shows a result: the run polls.
        log = self.log
        table = ScriptedTable(log, spins=[2])
        table.answer(can_I_bet=[True, False, False, False, KeyboardInterrupt()])
        tw.Spinpilot = table
        with support.captured_stdout():
            with self.assertRaises(KeyboardInterrupt):
                tw.Tidewell_Strategy(CASINO, TABLE, CURRENCY, 1.0, 100, 10, 50, ["red"],
                                     TO_ADDR, VERSION, False)
        self.assertEqual(self.clock.sleeps()[-3:], [0.05, 0.2, 0.05])

    def test_unreadable_result_is_a_loss(self):
        self.play(["red"], spins=["??"], max_loss=1)
        self.assertIn("[TW] Result spin 1: r=-1", self.lines)
        self.assertIn("[TW] REAL bet LOSS on red, stake=1.0, balance=99.0", self.lines)

    def test_manual_result_entry_when_test_is_switched_on(self):
        dialogs = []

        class Root:
            def withdraw(self):
                dialogs.append("withdraw")

        class FakeTk:
            Tk = Root

        class FakeDialog:
            @staticmethod
            def askstring(title, prompt, parent=None):
                dialogs.append((title, prompt, type(parent).__name__))
                return " 3 "

        tw.tk, tw.simpledialog = FakeTk, FakeDialog
        spins = [2, "ignored", "ignored"]

        def closing(*args):
            # The host switches manual entry on while the run waits for spin 2.
            if len(self.log.of("bet_time_closed")) >= 2:
                tw.test = 1
            return ScriptedTable._closed(self.table, *args)

        self.play(["red"], spins=spins, bet_time_closed=closing, goal=0.5)
        self.assertEqual(self.tw_lines("[TW] Result"), ["[TW] Result spin 1: r=2",
                                                        "[TW] Result spin 2: r=3"])
        self.assertEqual(dialogs, ["withdraw", ("Input", "Enter the result:", "Root")])
        self.assertEqual(len(self.log.of("result_check")), 1)

    def test_cancelled_dialog_ends_the_run_without_report(self):
        tw.test = 1
        tw.tk = type("FakeTk", (), {"Tk": lambda: type("R", (), {"withdraw": lambda s: None})()})
        tw.simpledialog = type("D", (), {"askstring": staticmethod(lambda *a, **k: None)})
        with self.assertRaises(TypeError):
            self.play(["red"], spins=[1])
        self.assertNotIn("save_data", self.log.names())


class LossLineTest(LiveRunCase):
    """The loss line is a hard limit: no stake or staying dummy takes a run past it."""

    REPORT = ["format_time", "save_balance", "save_balance", "save_data", "send_email"]

    def test_a_stake_that_would_cross_the_line_is_cut_to_the_room(self):
        # Loss line 90: 1 and 3 are lost (96 left), the stake of 7 finds room for 6.
        self.play(["red", 0, 0, None, 0], spins=[2, 4, 6], max_loss=10)
        i = self.lines.index("[TW] Stake capped at the loss line: stake=6.0, room=6.0")
        self.assertEqual(self.lines[i + 1], "[TW] Placed REAL bet on red stake=6.0, new "
                                            "balance=90.0")
        self.assertEqual(self.lines[-2:], ["[TW] New Tidewell stake=15.0 (increment_unit=1.0)",
                                           "[TW] Exit loop: max loss reached."])
        # The capped amount went down through the host's chip plan, chip by chip.
        self.assertEqual(self.log.of("find_best_combination")[-1][0][3], 6.0)
        calls = self.loop_calls()
        last_plan = len(calls) - 1 - calls[::-1].index("find_best_combination")
        third = calls[last_plan + 1:calls.index("bet_time_closed", last_plan)]
        self.assertEqual([n for n in third if n != "sleep"], [
            "click_at_base_unit", "click_on_red", "click_at_base_unit", "click_on_red"])
        self.assertEqual(self.log.of("save_data")[0][0][0][6:8], [90.0, "Lost"])

    def test_the_run_ends_when_not_one_chip_fits(self):
        # Loss line 90.3: the third stake is cut to 5.5 (whole chips of 0.5), leaving 90.5.
        self.play(["red", 0, 0, None, 0], spins=[2, 4, 6], max_loss=9.7)
        self.assertIn("[TW] Stake capped at the loss line: stake=5.5, room=5.7", self.lines)
        self.assertEqual(self.lines[-1], "[TW] Exit loop: no stake fits above the loss line.")
        # It leaves before its fourth pass asks the table anything: the third number read,
        # then only the report.
        self.assertEqual(self.loop_calls()[-6:], ["result_check"] + self.REPORT)
        self.assertEqual(self.log.of("save_data")[0][0][0][6:8], [90.5, "Lost"])
        self.assertEqual(len(self.log.of("send_email")), 1)

    def test_a_staying_dummy_that_would_cross_the_line_is_taken_back(self):
        # Six chips of 1 cost 6, the room is 5: each due dummy is a keep-alive one instead.
        with self.assertRaises(TableClosed):
            self.play(["red", 5, 1, "six_ds", 0], spins=[2, 4], chips=(1.0,), max_loss=5)
        self.assertEqual(self.tw_lines("[TW] WAIT:")[:2], [
            "[TW] WAIT: staying dummy on six_ds (cost=6.0) does not fit above the loss line "
            "(room=5.0); keep-alive dummy instead",
            "[TW] WAIT: keep-alive dummy on black (UNDO called)",
        ])
        self.assertEqual(self.log.of("click_on_six"), [])
        self.assertEqual(len(self.log.of("click_at_undo")), 3)  # one each pass
        self.assertNotIn("balance=9", " ".join(self.tw_lines("[TW] Spin")))

    def test_a_max_loss_above_the_balance_is_taken_as_the_balance(self):
        # Loss line 0, not -890: 1 and 3 are lost (6 left), the stake of 7 finds room for 6.
        self.play(["red", 0, 0, None, 0], spins=[2, 4, 6], initial_balance=10, max_loss=900)
        self.assertIn("[TW] max_loss capped at the balance: max_loss=900, balance=10 (the "
                      "loss line at 0)", self.lines)
        self.assertIn("[TW] Stake capped at the loss line: stake=6.0, room=6.0", self.lines)
        self.assertEqual(self.lines[-1], "[TW] Exit loop: max loss reached.")
        self.assertEqual(self.log.of("save_data")[0][0][0][6:8], [0.0, "Lost"])
        # At the balance itself the line is 0 already: nothing to say.
        self.log.clear()
        self.play(["red", 0, 0, None, 0], spins=[1], initial_balance=10, goal=1, max_loss=10)
        self.assertFalse(self.tw_lines("[TW] max_loss capped"))

    def test_a_base_unit_the_chips_cannot_make_fails_at_start_up(self):
        with self.assertRaises(ValueError) as caught:
            self.play(["red", 0, 0, None, 0], spins=[1], base_unit=0.05, chips=(0.1, 1))
        self.assertEqual(str(caught.exception),
                         "base_unit 0.05 cannot be placed with the table's chips (the smallest "
                         "is 0.1): no stake could be placed")
        self.assertEqual(self.loop_calls(), [])  # no bet, no report
        self.assertEqual(self.lines[-1], "[TW] min_chip=0.1")


class HostValuesTest(LiveRunCase):
    """What the host gave is what the log shows and what the host gets back."""

    def test_numbers_beyond_64_bits_and_truth_values_are_logged_as_given(self):
        big = 10**20
        with self.assertRaises(TableClosed):
            self.play(["red", 1, 0, None, 0], seed=[5, big], spins=[True, big, 0])
        self.assertIn(f"[TW] Seed recent (up to 13): [5, {big}]", self.lines)
        self.assertEqual(self.tw_lines("[TW] Result spin"), [
            "[TW] Result spin 1: r=True", f"[TW] Result spin 2: r={big}",
            "[TW] Result spin 3: r=0"])
        self.assertIn(f"[TW] WAIT UPDATE: target=red, prev_wait_loss=0, new_wait_loss=1, "
                      f"r={big}", self.lines)

    def test_whole_numbers_as_floats_from_a_replaced_resolver(self):
        with tempfile.TemporaryDirectory() as appdata:
            support.bind_for_test(
                self, tw, read_data_from_file=lambda path: {"option_menu_tidewell": "x"},
                process_tidewell_data=lambda data: ("red", None, 3.0, 1.0, "black", 0.0))
            environ = dict(os.environ, APPDATA=appdata)
            with unittest.mock.patch.dict(os.environ, environ):
                self.play(0, seed=[2, 4, 6], spins=[1], goal=1)
        self.assertIn("[TW] Initial wait_loss_count from seed = 3 (wait_n=3.0)", self.lines)
        self.assertIn("[TW] Placed REAL bet on red stake=1.0, new balance=99.0", self.lines)

    def test_lines_of_an_integer_balance_beyond_2_53_are_exact(self):
        # float(2**53 + 1) is 2**53, below the goal line 2**53 + 1: the run must not stop
        # at once, as a float goal line would have it. A lost 1 and a won 3 reach it.
        initial = 2**53 + 1
        self.play(["red", 0, 0, None, 0], spins=[2, 1], initial_balance=initial, goal=0,
                  max_loss=10, chips=(1, 5))
        self.assertNotIn("[TW] Exit: goal reached.", self.lines)
        self.assertEqual(self.lines[-1], "[TW] Exit loop: goal reached.")
        record = self.log.of("save_data")[0][0][0]
        self.assertIs(record[4], initial)
        self.assertEqual(record[6:8], [float(2**53 + 2), "Won"])


class HostNamesTest(LiveRunCase):
    def test_the_host_is_asked_with_the_same_name_objects_every_time(self):
        asked = []

        class AskedTable(ScriptedTable):
            def __getattr__(self, name):
                asked.append(name)
                return super().__getattr__(name)

        self.table = AskedTable(self.log, spins=[2, 4, 6, 0, 1], chips=(1.0,),
                                optimize_bet_placement="Old way")
        tw.Spinpilot = self.table
        with support.captured_stdout():
            tw.Tidewell_Strategy(CASINO, TABLE, CURRENCY, 1.0, 100, 1, 50,
                                 ["red", 3, 2, "six_ds", 0], TO_ADDR, VERSION, False)
        # Operation names and the keywords of the undo: one object per name, kept by the
        # module rather than made anew for each call.
        keywords = [key for _, kwargs in self.log.of("click_at_undo") for key in kwargs]
        self.assertGreater(asked.count("click_at_undo"), 1)
        self.assertGreater(len(keywords), 2)
        for names in (asked, keywords):
            first = {}
            for name in names:
                self.assertIs(first.setdefault(name, name), name)


class CloseTest(LiveRunCase):
    def test_record_and_email(self):
        self.clock.now = 1000.0
        times = iter([1000.0, 4725.9])
        self.clock.time = lambda: next(times)
        self.play(["red", 0, 0, None, 0], spins=[2] * 11 + [1], base_unit=0.01,
                  initial_balance=100, goal=0.01, max_loss=99, chips=(0.01, 0.1, 1, 5))
        self.assertEqual(self.log.of("format_time"), [((3725,), {})])
        self.assertIs(type(self.log.of("format_time")[0][0][0]), int)
        spins, balances = (args[0] for args, _ in self.log.of("save_balance"))
        self.assertEqual(spins, list(range(12)) + [12])
        self.assertEqual(len(balances), 13)
        final = balances[-1]
        self.assertGreaterEqual(final, 100.01)
        self.assertEqual(len(self.log.of("save_data")), 1)
        self.assertEqual(len(self.log.of("send_email")), 1)
        (record,), _ = self.log.of("save_data")[0]
        self.assertEqual(record, ["05/03/2025", CASINO, "Tidewell", 0.01, 100, 0.01, final,
                                  "Won", "0:00:00"])
        self.assertEqual(self.date.formats, ["%d/%m/%Y"])
        args, kwargs = self.log.of("send_email")[0]
        self.assertEqual(args, (CASINO, TABLE, TO_ADDR, "Won", CURRENCY, 0.01, 100, final, 0.01,
                                "0:00:00", "Tidewell"))
        self.assertEqual(list(kwargs), ["from_addr"])
        self.assertIn("@", kwargs["from_addr"])
        self.assertEqual(self.loop_calls()[-5:], ["format_time", "save_balance", "save_balance",
                                                  "save_data", "send_email"])

    def test_live_stats_window(self):
        self.play(["red"], spins=[1], goal=1, live_stats=True)
        graph = [(n, a) for n, a, _ in self.log if n.startswith("graph.") or n == "LiveGraph"]
        self.assertEqual(graph, [
            ("LiveGraph", ("Live Stats", "Tidewell", "assets/Spinpilot_logo.ico", 100)),
            ("graph.update_graph", ("Tidewell", [0], [100], 0)),
            ("graph.keep_alive", ()),
            ("graph.update_graph", ("Tidewell", [0], [100.0], 1.0)),
            ("graph.keep_alive", ()),
            ("graph.update_graph", ("Tidewell", [0, 1], [100.0, 101.0], 0)),
            ("graph.keep_alive", ()),
            ("graph.run", ()),
        ])
        self.assertEqual(self.log.names()[-1], "graph.run")

    def test_no_window_without_live_stats(self):
        self.play(["red"], spins=[1], goal=1, live_stats=False)
        self.assertFalse([n for n in self.log.names() if n.startswith("graph.") or n == "LiveGraph"])


class FailureTest(LiveRunCase):
    def test_host_error_reaches_the_caller_and_no_report_is_made(self):
        failure = ConnectionError("table window lost")
        with self.assertRaises(ConnectionError) as caught:
            self.play(["red"], spins=[2, 2], click_on_red=[None, failure])
        self.assertIs(caught.exception, failure)
        for report in ("format_time", "save_data", "send_email"):
            self.assertNotIn(report, self.log.names())

    def test_a_run_started_from_inside_a_host_callback_is_refused(self):
        refused = []

        def click_on_red(*args):
            # The host's callback starts a second run: refused before it asks anything.
            before = len(self.log)
            try:
                tw.Tidewell_Strategy(CASINO, TABLE, CURRENCY, 1.0, 100, 10, 50, ["red"],
                                     TO_ADDR, VERSION, False)
            except RuntimeError as e:
                refused.append((str(e), self.log[before:]))

        self.play(["red"], spins=[1], goal=1, click_on_red=click_on_red)
        self.assertEqual(len(refused), 1)
        message, calls = refused[0]
        self.assertIn("already playing a live run", message)
        self.assertEqual(calls, [])
        self.assertEqual(self.lines[-1], "[TW] Exit loop: goal reached.")
        # Once the run is over, and after a run that failed, a new one starts as before.
        with self.assertRaises(TableClosed):
            self.play(["red"], spins=[2], goal=1)
        self.play(["red"], spins=[1], goal=1)
        self.assertEqual(self.lines[-1], "[TW] Exit loop: goal reached.")

    def test_the_statistics_windows_loop_may_start_the_next_run(self):
        # The window's run() comes once the report is made: the table is the host's again.
        inner = []
        base = self.graphs.LiveGraph

        class Window(base):
            def run(window):
                with support.captured_stdout() as lines:
                    tw.Tidewell_Strategy(CASINO, TABLE, CURRENCY, 1.0, 100, 1, 50, ["red"],
                                         TO_ADDR, VERSION, False)
                inner.extend(lines)

        self.graphs.LiveGraph = Window
        self.play(["red"], spins=[1, 3], goal=1, live_stats=True)
        self.assertEqual(inner[-1], "[TW] Exit loop: goal reached.")

    def test_wrong_argument_lists(self):
        args = (CASINO, TABLE, CURRENCY, 1.0, 100, 10, 50, ["red"], TO_ADDR, VERSION)
        tw.Spinpilot = support.RecordingHost(self.log)
        with support.captured_stdout() as lines:
            for bad in (lambda: tw.Tidewell_Strategy(*args),
                        lambda: tw.Tidewell_Strategy(*args, False, True),
                        lambda: tw.Tidewell_Strategy(*args, False, liveStats=False),
                        lambda: tw.Tidewell_Strategy(*args, live_stats=False)):
                with self.assertRaises(TypeError):
                    bad()
        self.assertEqual(lines, [])
        self.assertEqual(self.log, [])

    def test_amounts_that_are_no_finite_number_are_refused_before_anything(self):
        nan, inf = float("nan"), float("inf")
        # amount, value, the error
        cases = [
            ("initial_balance", nan, "initial_balance must be a finite number, got nan"),
            ("max_loss", nan, "max_loss must be a finite number, got nan"),
            ("max_loss", inf, "max_loss must be a finite number, got inf"),
            ("goal", -inf, "goal must be a finite number, got -inf"),
            ("base_unit", inf, "base_unit must be a finite number, got inf"),
            ("goal", decimal.Decimal("NaN"), "goal must be a finite number, got "
                                             "Decimal('NaN')"),
        ]
        args = dict(casino=CASINO, table=TABLE, currency=CURRENCY, base_unit=1.0,
                    initial_balance=100, goal=10, max_loss=50, number=0, to_addr=TO_ADDR,
                    version=VERSION, liveStats=True)
        with tempfile.TemporaryDirectory() as appdata, \
                unittest.mock.patch.dict(os.environ, {"APPDATA": appdata}):
            # A saved form is waiting: a refused run must leave it for the next one.
            form = os.path.join(appdata, "Brightodds_Roulette", "form_data.txt")
            os.makedirs(os.path.dirname(form))
            with open(form, "w") as f:
                f.write('{"option_menu_tidewell": "red"}')
            for name, value, message in cases:
                with self.subTest(name=name, value=value):
                    tw.Spinpilot = ScriptedTable(self.log, spins=[1] * 5)
                    with support.captured_stdout() as lines, \
                            self.assertRaises(ValueError) as caught:
                        tw.Tidewell_Strategy(**dict(args, **{name: value}))
                    self.assertEqual(str(caught.exception), message)
                    self.assertEqual((lines, self.log), ([], []))  # nothing asked or placed
                    with open(form) as f:
                        self.assertEqual(f.read(), '{"option_menu_tidewell": "red"}')

    def test_keywords_are_accepted(self):
        self.play_kwargs = dict(casino=CASINO, table=TABLE, currency=CURRENCY, base_unit=1,
                                initial_balance=100, goal=0, max_loss=5, number=["red"],
                                to_addr=TO_ADDR, version=VERSION, liveStats=False)
        tw.Spinpilot = ScriptedTable(self.log)
        with support.captured_stdout() as lines:
            self.assertIsNone(tw.Tidewell_Strategy(**self.play_kwargs))
        self.assertEqual(lines[-1], "[TW] Exit: goal reached.")

    def test_docstring(self):
        doc = tw.Tidewell_Strategy.__doc__
        for phrase in ("ultimate", "wait_n", "increment_unit", "dummy", "0"):
            self.assertIn(phrase, doc)


if __name__ == "__main__":
    unittest.main()
