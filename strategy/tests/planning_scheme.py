"""The planning scheme written plainly in the interpreter: one simulated run, the success
rate over 1000 runs and the best chip of a table, drawing from `self.random` as the module
draws from its bound `random`. The planning tests run it beside the module; the planning
benchmark times it as its baseline.
"""

import random as standard_random

PROGRESS_PROBABILITY = "Please wait while calculating the probability ..."
PROGRESS_OPTIMAL = "Please wait while calculating the optimal base unit ..."


class PlanningScheme:
    def __init__(self, rng=standard_random):
        self.random = rng

    def simulator(self, base_unit, initial_balance, goal, max_loss):
        balance = initial_balance
        fibonacci = [1, 1]
        bet_sequence_index = 0
        while (balance >= initial_balance - max_loss + 13 * base_unit * fibonacci[bet_sequence_index]
               and balance < initial_balance + goal):
            bet_amount = fibonacci[bet_sequence_index] * base_unit * 13
            result = self.random.randint(0, 36)
            balance = balance - bet_amount
            if 1 <= result <= 13:
                balance = balance + round(36 * fibonacci[bet_sequence_index] * base_unit, 2)
                fibonacci = [1, 1]
                bet_sequence_index = 0
            else:
                if bet_sequence_index + 1 >= len(fibonacci):
                    fibonacci.append(fibonacci[-1] + fibonacci[-2])
                bet_sequence_index += 1
        return "yes" if balance >= initial_balance + goal else "no"

    def percentage(self, base_unit, initial_balance, goal, max_loss, username, already_checked):
        if not already_checked:
            print(PROGRESS_PROBABILITY)
        result = 0
        repetition = 1000
        for _ in range(repetition):
            if self.simulator(base_unit, initial_balance, goal, max_loss) == "yes":
                result += 1
        return round(result * 100 / repetition, 2)

    def optimal(self, chips, initial_balance, goal, max_loss, username):
        """Tidewell_Optimal_Base_Unit over the chips the host's get_base_units gave; a chip
        of 0 or less is rated 0.0 like one that does not fit."""
        print(PROGRESS_OPTIMAL)
        percentages = []
        for base_unit in chips:
            if (base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss
                    and base_unit > 0):
                percentages.append(self.percentage(base_unit, initial_balance, goal, max_loss,
                                                   username, True))
            else:
                percentages.append(0.0)
        max_percentage = max(percentages)
        return chips[percentages.index(max_percentage)], max_percentage
